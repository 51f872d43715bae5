# The pods manifest reader: the file lies in a folder other programs can
# write.
zerin_add_fuzzer(pod_manifest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pod_manifest.cpp
  LIBS launcher_kvd)
