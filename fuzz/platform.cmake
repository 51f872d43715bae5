# The code-page conversions of outside text, against the C library's iconv.
zerin_add_fuzzer(platform_codepage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/codepage_fuzz.cpp
  LIBS platform)
# Registry values that other programs may have written, stored in a private
# hive and read back through the registry and the launcher's key wrappers as
# names, texts and numbers. The wrappers' file has no Qt, so both builds
# compile it into the target.
zerin_add_fuzzer(registry_values
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/registry_values_fuzz.cpp ${CMAKE_SOURCE_DIR}/launcher/app/regkey.cpp
  LIBS platform)
