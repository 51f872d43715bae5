# The zip reader over an archive in memory: opening, listing, finding and
# extracting into memory.
zerin_add_fuzzer(zip_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_reader.cpp
  LIBS zipreader)
