# Start to the welcome window on a private Xvfb: the launcher of the build
# beside a bare Qt program that opens a frameless window of the same size, and
# beside the same window opened after the script engine, the two registry
# hives and OpenSSL are started (the floor of the launcher's libraries).
#   build/release/bin/welcome_start_bench [rounds]
add_executable(bare_frameless_window ${CMAKE_CURRENT_LIST_DIR}/welcome/bare_frameless_window.cpp)
target_link_libraries(bare_frameless_window PRIVATE Qt6::Widgets)
add_executable(same_libraries_window ${CMAKE_CURRENT_LIST_DIR}/welcome/same_libraries_window.cpp)
target_link_libraries(same_libraries_window PRIVATE platform Qt6::Widgets Qt6::Qml SQLite::SQLite3 OpenSSL::Crypto)
add_executable(welcome_start_bench ${CMAKE_CURRENT_LIST_DIR}/welcome/start_bench.cpp)
target_link_libraries(welcome_start_bench PRIVATE PkgConfig::XCB)
target_include_directories(welcome_start_bench PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(bare_frameless_window same_libraries_window welcome_start_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(welcome_start_bench tqllauncher bare_frameless_window same_libraries_window zerin-sc kvd mirplay
  welcome_movies)

# Frames of the stand-in welcome movie through the launcher's window and
# welcome widget, beside the same player frame drawn into a plain image and a
# bare copy of the frame. Beside the stand-in player and the movies.
#   build/release/bin/welcome_frame_bench
add_executable(welcome_frame_bench ${CMAKE_CURRENT_LIST_DIR}/welcome/frame_bench.cpp)
target_link_libraries(welcome_frame_bench PRIVATE launcher benchmark::benchmark)
set_target_properties(welcome_frame_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(welcome_frame_bench kvd mirplay welcome_movies)
