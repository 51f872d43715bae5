# Checks that every name in a test target's THREADS list still names a test.
#   cmake -DEXE=<test executable> -DCASES=<case>:<case>... -P check_thread_cases.cmake
# A test that was renamed or removed would otherwise leave the "threads" label
# without a word.
if(NOT EXE OR NOT CASES)
  message(FATAL_ERROR "check_thread_cases.cmake needs EXE and CASES")
endif()
string(REPLACE ":" ";" cases "${CASES}")
set(missing)
foreach(case ${cases})
  execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_filter=${case}"
    OUTPUT_VARIABLE listed RESULT_VARIABLE result)
  # Test names are listed indented below their suite.
  if(NOT result EQUAL 0 OR NOT listed MATCHES "\n  [A-Za-z_]")
    list(APPEND missing "${case}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "THREADS names no test of ${EXE} (renamed or removed? update the list):\n  ${text}")
endif()
