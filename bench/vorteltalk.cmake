# Messages written and parsed per second, and one message's round trip
# between two processes through the mailslot transport and between two
# endpoints, beside a bare datagram ping-pong, beside a D-Bus method call
# through a private dbus-daemon (sd-bus, when libsystemd is found, and
# QtDBus) and beside a round trip whose body another process's endpoint runs
# as a script.
# With --summary it prints the rows of bench/compare.sh's table.
add_executable(vorteltalk_bench
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/message_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/transport_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/endpoint_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/dbus_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/private_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/script_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/summary_main.cpp)
target_link_libraries(vorteltalk_bench PRIVATE vorteltalk vorteltalk_script benchmark::benchmark)
target_include_directories(vorteltalk_bench PRIVATE ${CMAKE_SOURCE_DIR})
pkg_check_modules(SDBUS QUIET IMPORTED_TARGET libsystemd)
if(SDBUS_FOUND)
  target_link_libraries(vorteltalk_bench PRIVATE PkgConfig::SDBUS)
  target_compile_definitions(vorteltalk_bench PRIVATE ZERIN_HAVE_SDBUS=1)
else()
  message(STATUS "libsystemd (sd-bus) not found: the round-trip rows' D-Bus peer says so")
endif()
find_package(Qt6 QUIET COMPONENTS DBus)
if(TARGET Qt6::DBus)
  target_link_libraries(vorteltalk_bench PRIVATE Qt6::DBus)
  target_compile_definitions(vorteltalk_bench PRIVATE ZERIN_HAVE_QTDBUS=1)
endif()

# 1 to 16 sender processes against one reader beside bare datagram sockets
# and beside one-way D-Bus calls through a private dbus-daemon (sd-bus, when
# libsystemd is found); a timed program of its own that starts the load peer
# of the tests.
if(TARGET vorteltalk_load_peer)
  add_executable(vorteltalk_load_bench ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/load_bench.cpp)
  target_link_libraries(vorteltalk_load_bench PRIVATE vorteltalk)
  target_include_directories(vorteltalk_load_bench PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(vorteltalk_load_bench vorteltalk_load_peer)
  target_compile_definitions(vorteltalk_load_bench PRIVATE VORTELTALK_LOAD_PEER="$<TARGET_FILE:vorteltalk_load_peer>")
  pkg_check_modules(SDBUS QUIET IMPORTED_TARGET libsystemd)
  if(SDBUS_FOUND)
    add_executable(vorteltalk_dbus_load_peer ${CMAKE_CURRENT_LIST_DIR}/vorteltalk/dbus_load_peer.cpp)
    target_link_libraries(vorteltalk_dbus_load_peer PRIVATE PkgConfig::SDBUS)
    add_dependencies(vorteltalk_load_bench vorteltalk_dbus_load_peer)
    target_compile_definitions(vorteltalk_load_bench
      PRIVATE VORTELTALK_DBUS_LOAD_PEER="$<TARGET_FILE:vorteltalk_dbus_load_peer>")
  else()
    message(STATUS "libsystemd (sd-bus) not found: the load benchmark's D-Bus rows say so")
  endif()
endif()
