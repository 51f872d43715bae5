# The messaging library's layers, from the bottom up; a folder includes only
# its own headers and those of the folders before it. Checked by the test
# vorteltalk.layers (cmake/check_layers.cmake).
set(LIBRARY vorteltalk)
set(LAYERS base system message specifier transport endpoint context connectors utils script)

# Upward includes still left, one "file>header" each. The check fails on any
# other upward include and on an entry here that has gone, so this list only
# shrinks.
set(KNOWN_EXCEPTIONS
  vorteltalk/context/vorteltalk_context.cpp>vorteltalk/connectors/vorteltalk_connector.h
  vorteltalk/context/vorteltalk_thread.cpp>vorteltalk/connectors/vorteltalk_connector.h
  vorteltalk/context/vorteltalk_thread.cpp>vorteltalk/utils/vt_utils.h
  vorteltalk/endpoint/entry_points.cpp>vorteltalk/connectors/vorteltalk_connector.h
  vorteltalk/endpoint/entry_points.cpp>vorteltalk/connectors/connector_choice.h
  vorteltalk/endpoint/entry_points.cpp>vorteltalk/context/setup.h
  vorteltalk/endpoint/entry_points.cpp>vorteltalk/context/vorteltalk_context.h
  vorteltalk/endpoint/entry_points.cpp>vorteltalk/context/vorteltalk_thread.h
  vorteltalk/endpoint/vorteltalk.cpp>vorteltalk/context/setup.h
  vorteltalk/endpoint/vorteltalk.cpp>vorteltalk/context/vorteltalk_context.h
)
