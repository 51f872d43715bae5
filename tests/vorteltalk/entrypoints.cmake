# Helper programs of the entry-point, set-up and platform tests.
add_executable(vorteltalk_ids ${CMAKE_CURRENT_LIST_DIR}/vorteltalk_ids.cpp)
target_link_libraries(vorteltalk_ids PRIVATE vorteltalk)
target_include_directories(vorteltalk_ids PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(vorteltalk_tests vorteltalk_ids)
target_compile_definitions(vorteltalk_tests PRIVATE
  VORTELTALK_IDS="$<TARGET_FILE:vorteltalk_ids>")

# Selecting a connector by name makes the database connectors over their
# stand-in libraries.
add_dependencies(vorteltalk_tests pxr_cdb zerin_vexa)
target_compile_definitions(vorteltalk_tests PRIVATE CONFIGDB_LIBRARY_DIR="${CMAKE_BINARY_DIR}/bin")
