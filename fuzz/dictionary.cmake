# Fuzz targets for the dictionary loaders: each loads its input through the
# stream and the buffer loader, translates and iterates, writes the result in
# both formats and checks that what was written reads back the same.
zerin_add_fuzzer(dictionary_binary
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictionary/binary_fuzz.cpp
  LIBS dictionary)
zerin_add_fuzzer(dictionary_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictionary/text_fuzz.cpp
  LIBS dictionary)
