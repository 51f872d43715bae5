# The configuration-database walk of the installed-application registry, on
# arbitrary property names and values as another product's database may hold
# them, followed by every query, the diagnostics and the XML export.
zerin_add_fuzzer(connectors_cdb_walk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connectors/cdb_walk_fuzzer.cpp
  LIBS vorteltalk)
