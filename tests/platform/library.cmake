# A tiny shared library for the run-time loading tests, built into a folder of
# its own so that only a test that points the library folder there finds it.
add_library(zerin_testlib SHARED ${CMAKE_CURRENT_LIST_DIR}/testlib/testlib.c)
set_target_properties(zerin_testlib PROPERTIES
  OUTPUT_NAME zerintestlib
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/platform/testlibs
  C_VISIBILITY_PRESET hidden)
add_dependencies(platform_tests zerin_testlib)
target_compile_definitions(platform_tests PRIVATE
  ZERIN_TEST_LIBRARY_DIR="${CMAKE_BINARY_DIR}/tests/platform/testlibs")
