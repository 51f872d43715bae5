# Messages written and parsed per second, and one message's round trip
# between two processes through the mailslot transport beside a bare
# datagram ping-pong.
add_executable(vorteltalk_bench
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/message_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/transport_bench.cpp)
target_link_libraries(vorteltalk_bench PRIVATE vorteltalk benchmark::benchmark benchmark::benchmark_main)
target_include_directories(vorteltalk_bench PRIVATE ${CMAKE_SOURCE_DIR})
