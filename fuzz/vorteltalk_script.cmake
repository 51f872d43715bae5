# The URL script object's constructor over random texts. Like the script
# bridge's target: the gcc build replays the corpus through the libraries;
# the clang fuzz build compiles the script library and the URL class into
# the target when Qt's development files can be found.
if(NOT ZERIN_FUZZ)
  if(TARGET vorteltalk_script)
    zerin_add_fuzzer(vorteltalk_url
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/vorteltalk_script/url_fuzz.cpp
      LIBS vorteltalk_script)
  endif()
else()
  find_package(Qt6 QUIET COMPONENTS Core Qml)
  if(TARGET Qt6::Qml)
    file(GLOB vorteltalk_url_scripting_sources "${CMAKE_SOURCE_DIR}/scripting/*.cpp" "${CMAKE_SOURCE_DIR}/scripting/*.h")
    zerin_add_fuzzer(vorteltalk_url
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/vorteltalk_script/url_fuzz.cpp
              ${CMAKE_SOURCE_DIR}/vorteltalk/script/url_object.cpp
              ${vorteltalk_url_scripting_sources}
      LIBS platform Qt6::Core Qt6::Qml ZLIB::ZLIB Threads::Threads)
    set_target_properties(vorteltalk_url PROPERTIES AUTOMOC ON)
  endif()
endif()
