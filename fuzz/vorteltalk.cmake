# Message parsing of the messaging library, on arbitrary datagrams.
zerin_add_fuzzer(vorteltalk_message
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/message_fuzzer.cpp
  LIBS vorteltalk)
