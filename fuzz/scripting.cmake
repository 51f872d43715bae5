# The script bridge's value conversion.
if(zerin_fuzz_scripting)
  zerin_add_fuzzer(scripting_bridge_args
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripting/bridge_args_fuzz.cpp
    LIBS ${zerin_fuzz_scripting})
  if(ZERIN_FUZZ)
    # The script engine keeps C++ objects referenced only from its own mapped
    # heap, which the leak checker cannot read; libFuzzer's check after each
    # input would call them leaks. The gcc build's replay still checks leaks
    # at exit, after the engine is gone.
    set_tests_properties(fuzz.scripting_bridge_args PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  # Compiled start-up scripts: the file form read, written and read again,
  # and script texts through both compiled forms.
  zerin_add_fuzzer(scripting_compiled_script
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripting/compiled_script_fuzz.cpp
    LIBS ${zerin_fuzz_scripting})
endif()
