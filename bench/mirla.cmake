# Frames per second through the SWF player host, against a bare image copy.
# Built beside the stand-in player so that it finds it in its own folder.
add_executable(mirla_bench ${CMAKE_CURRENT_LIST_DIR}/mirla/frame_bench.cpp)
target_link_libraries(mirla_bench PRIVATE mirla mirswf benchmark::benchmark)
set_target_properties(mirla_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(mirla_bench mirplay welcome_movies)
