# The URL script object's constructor over random texts.
if(zerin_fuzz_vorteltalk_script)
  zerin_add_fuzzer(vorteltalk_url
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vorteltalk_script/url_fuzz.cpp
    LIBS ${zerin_fuzz_vorteltalk_script})
endif()
# Script dictionary files, loaded by the script-text localiser through the
# script library's file reading.
if(zerin_fuzz_vorteltalk_script)
  zerin_add_fuzzer(vorteltalk_loquary
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vorteltalk_script/loquary_fuzz.cpp
    LIBS ${zerin_fuzz_vorteltalk_script})
endif()
