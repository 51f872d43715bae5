# The child program that holds an instance lock until it is killed.
add_executable(instance_lock_holder ${CMAKE_CURRENT_LIST_DIR}/instance_lock_holder.cpp)
target_link_libraries(instance_lock_holder PRIVATE platform)
add_dependencies(platform_tests instance_lock_holder)
target_compile_definitions(platform_tests PRIVATE INSTANCE_LOCK_HOLDER="$<TARGET_FILE:instance_lock_holder>")
