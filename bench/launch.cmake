# The direct-launch hand-off: the launcher of the build, from its start to
# the editor's script arriving at an editor that already runs (the stand-in
# suite application, installed through the stand-in configuration database),
# beside a bare program that sends the same message as one datagram to the
# same editor, and beside the same program with a Qt application object.
#   build/release/bin/direct_launch_bench [rounds]
add_executable(bare_datagram_send ${CMAKE_CURRENT_LIST_DIR}/launch/bare_datagram_send.cpp)
target_link_libraries(bare_datagram_send PRIVATE vorteltalk platform)
add_executable(bare_qt_datagram_send ${CMAKE_CURRENT_LIST_DIR}/launch/bare_datagram_send.cpp)
target_compile_definitions(bare_qt_datagram_send PRIVATE BARE_WITH_QT_APPLICATION)
target_link_libraries(bare_qt_datagram_send PRIVATE vorteltalk platform Qt6::Widgets)
add_executable(direct_launch_bench ${CMAKE_CURRENT_LIST_DIR}/launch/direct_launch_bench.cpp)
target_include_directories(direct_launch_bench PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(bare_datagram_send bare_qt_datagram_send direct_launch_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(direct_launch_bench tqllauncher bare_datagram_send bare_qt_datagram_send zerin-suiteapp zerin-reg pxr_cdb)
