# The SWF player host's parsers of outside input.

# Movie-to-host call documents. The parser needs Qt: in the gcc build the
# target replays its corpus through a whole player widget; the clang fuzz
# build has no Qt of its own, so it fuzzes the parser alone when Qt's
# development files can be found.
if(NOT ZERIN_FUZZ)
  zerin_add_fuzzer(mirla_movie_call
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirla/movie_call_fuzz.cpp
            ${CMAKE_CURRENT_LIST_DIR}/mirla/movie_call_receiver.h
    LIBS mirla)
  set_target_properties(mirla_movie_call PROPERTIES AUTOMOC ON)
  target_compile_definitions(mirla_movie_call PRIVATE MIRLA_FUZZ_DISPATCH)
else()
  find_package(Qt6 QUIET COMPONENTS Core)
  if(TARGET Qt6::Core)
    zerin_add_fuzzer(mirla_movie_call
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirla/movie_call_fuzz.cpp
              ${CMAKE_SOURCE_DIR}/shared/mirla/qt_mirla_parser.cpp
      LIBS Qt6::Core)
  endif()
endif()

# SWF headers as the stand-in player reads them (zlib only, so both builds).
zerin_add_fuzzer(mirplay_swf_header
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirla/swf_header_fuzz.cpp ${CMAKE_SOURCE_DIR}/standins/mirplay/swf.cpp
  LIBS ZLIB::ZLIB)
