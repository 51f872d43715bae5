# Content kits unpacked as the launcher unpacks them, beside the unzip program
# and bsdtar (when installed) on the same archives and bare zlib inflate of
# the same bytes; name lookups beside a plain listing.
add_executable(zip_bench ${CMAKE_CURRENT_LIST_DIR}/zip_bench.cpp)
target_link_libraries(zip_bench PRIVATE launcher zipreader benchmark::benchmark PkgConfig::MINIZIP ZLIB::ZLIB)
target_include_directories(zip_bench PRIVATE ${CMAKE_SOURCE_DIR})
