# The child program that the process tests start: it reports what it got.
add_executable(process_probe ${CMAKE_CURRENT_LIST_DIR}/process_probe.cpp)
add_dependencies(platform_tests process_probe)
target_compile_definitions(platform_tests PRIVATE PROCESS_PROBE="$<TARGET_FILE:process_probe>")
