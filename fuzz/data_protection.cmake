# Opening protected blobs: the registry values that hold them can be written
# by anyone who can write the user's hive.
zerin_add_fuzzer(protected_blob
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protected_blob.cpp
  LIBS platform)
