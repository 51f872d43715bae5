# Only platform/ reaches the operating system (cmake/check_os_calls.cmake),
# and the check itself refuses what it must on two small trees of its own
# below os_calls/: one that keeps the rule (with system calls in platform/,
# tests/ and standins/, and names of system types and calls in comments
# only) and one that breaks it in each way.
set(os_check ${CMAKE_SOURCE_DIR}/cmake/check_os_calls.cmake)
add_test(NAME platform.os_calls COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${os_check})
# Each case: its tree, the exceptions it allows, what the check must say and
# (when given) what it must not.
set(os_cases
    "clean|good||2 files: the operating system is reached through platform/ alone|"
    "include_in_header|bad||platform/ticks.h:3: includes the system header sys/types.h|"
    "type_in_header|bad||platform/ticks.h:5: names the system type pid_t|"
    "include_outside|bad||app/main.cpp:1: includes the system header unistd.h|"
    "call_outside|bad||app/main.cpp:5: calls getenv, which platform/ answers|"
    "excepted|bad|app/legacy.cpp>timegm|app/main.cpp:5: calls getenv|legacy"
    "stale|good|app/gone.cpp>timegm|app/gone.cpp>timegm: listed as allowed but no longer there|")
foreach(os_case ${os_cases})
  string(REPLACE "|" ";" parts "${os_case}")
  list(GET parts 0 name)
  list(GET parts 1 tree)
  list(GET parts 2 allowed)
  list(GET parts 3 expected)
  list(GET parts 4 refused)
  add_test(NAME platform.os_calls_check.${name}
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/os_calls/${tree}
                   "-DKNOWN_EXCEPTIONS=${allowed}" -P ${os_check})
  set_tests_properties(platform.os_calls_check.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
  if(refused)
    set_tests_properties(platform.os_calls_check.${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${refused}")
  endif()
endforeach()
