# The script bridge's value conversion. It needs Qt's QJSEngine: the gcc
# build replays the corpus through the scripting library; the clang fuzz
# build compiles the library into the target when Qt's development files
# can be found.
if(NOT ZERIN_FUZZ)
  zerin_add_fuzzer(scripting_bridge_args
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripting/bridge_args_fuzz.cpp
    LIBS scripting)
else()
  find_package(Qt6 QUIET COMPONENTS Core Qml)
  if(TARGET Qt6::Qml)
    file(GLOB scripting_fuzz_sources "${CMAKE_SOURCE_DIR}/scripting/*.cpp" "${CMAKE_SOURCE_DIR}/scripting/*.h")
    zerin_add_fuzzer(scripting_bridge_args
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripting/bridge_args_fuzz.cpp ${scripting_fuzz_sources}
      LIBS platform Qt6::Core Qt6::Qml ZLIB::ZLIB Threads::Threads)
    set_target_properties(scripting_bridge_args PROPERTIES AUTOMOC ON)
    # The script engine keeps C++ objects referenced only from its own mapped
    # heap, which the leak checker cannot read; libFuzzer's check after each
    # input would call them leaks. The gcc build's replay still checks leaks
    # at exit, after the engine is gone.
    set_tests_properties(fuzz.scripting_bridge_args PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endif()
