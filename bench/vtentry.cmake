# Probes answered by a background thread, and the texts around them:
# diagnostics reports, tokens and launch command lines.
add_executable(vorteltalk_probe_bench ${CMAKE_CURRENT_LIST_DIR}/vtentry/probe_bench.cpp)
target_link_libraries(vorteltalk_probe_bench PRIVATE vorteltalk benchmark::benchmark benchmark::benchmark_main)
target_include_directories(vorteltalk_probe_bench PRIVATE ${CMAKE_SOURCE_DIR})
