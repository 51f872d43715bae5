# Extracting archives with the zip reader, beside the unzip program (when
# installed) on the same archives and bare zlib inflate of the same bytes.
add_executable(zip_bench ${CMAKE_CURRENT_LIST_DIR}/zip_bench.cpp)
target_link_libraries(zip_bench PRIVATE launcher_zip benchmark::benchmark PkgConfig::MINIZIP ZLIB::ZLIB)
target_include_directories(zip_bench PRIVATE ${CMAKE_SOURCE_DIR})
