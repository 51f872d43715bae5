# The second process of the mailslot tests.
add_executable(mailslot_peer ${CMAKE_CURRENT_LIST_DIR}/mailslot_peer.cpp)
target_link_libraries(mailslot_peer PRIVATE platform)
target_include_directories(mailslot_peer PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(platform_tests mailslot_peer)
target_compile_definitions(platform_tests PRIVATE MAILSLOT_PEER="$<TARGET_FILE:mailslot_peer>")
