# The SWF player host's parsers of outside input.

# Movie-to-host calls: the call documents through the parser and the whole
# way through a player widget to registered slots, whose arguments and
# replies are checked.
if(zerin_fuzz_mirla)
  zerin_add_fuzzer(mirla_movie_call
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirla/movie_call_fuzz.cpp
            ${CMAKE_CURRENT_LIST_DIR}/mirla/movie_call_receiver.h
    LIBS ${zerin_fuzz_mirla})
  set_target_properties(mirla_movie_call PROPERTIES AUTOMOC ON)
endif()

# SWF headers as the stand-in player reads them (zlib only, so both builds).
zerin_add_fuzzer(mirplay_swf_header
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirla/swf_header_fuzz.cpp ${CMAKE_SOURCE_DIR}/standins/mirplay/swf.cpp
  LIBS ZLIB::ZLIB)
