# The configuration-database walk of the installed-application registry, on
# arbitrary property names and values as another product's database may hold
# them, followed by every query, the diagnostics and the XML export.
zerin_add_fuzzer(connectors_cdb_walk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connectors/cdb_walk_fuzzer.cpp
  LIBS vorteltalk)
# The product-configuration database walk, on arbitrary subdomains, keys and
# values. The connector loads its database library through the library
# loader as always; the stand-in beside the target serves what the target
# read from its input.
add_library(fuzz_zerin_vexa MODULE ${CMAKE_CURRENT_LIST_DIR}/connectors/vexa_fake.cpp)
target_include_directories(fuzz_zerin_vexa PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(fuzz_zerin_vexa PROPERTIES
  OUTPUT_NAME zerin_vexa
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden)
zerin_add_fuzzer(connectors_pcd_walk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connectors/pcd_walk_fuzzer.cpp
  LIBS vorteltalk)
add_dependencies(connectors_pcd_walk fuzz_zerin_vexa)
