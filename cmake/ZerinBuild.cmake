# Compiler settings, dependencies and the helpers every folder uses.

add_compile_options(-Wall -Wextra)

if(ZERIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZERIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZERIN_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

# Qt is not needed by the fuzz build, which only covers the parsers.
if(NOT ZERIN_FUZZ)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Xml Qml Test)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

set(ZERIN_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_QPA_PLATFORM=offscreen")

# zerin_add_gtest(<name> SOURCES ... LIBS ... [ENV ...] [LABELS ...])
# One GoogleTest executable; each test case becomes a CTest test.
function(zerin_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZERIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZERIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The environment goes in through `env` as the test executor: a list given
  # to the discovered tests' ENVIRONMENT property loses all but its first
  # entry, while the executor prefixes both the discovery and every run.
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "/usr/bin/env;${ZERIN_SANITIZER_ENV};${ARG_ENV}")
  set(properties TIMEOUT 120)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# zerin_add_fuzzer(<name> SOURCES ... LIBS ...)
# With ZERIN_FUZZ the target is a libFuzzer binary that CTest runs for a short
# while on its corpus; otherwise it is linked with a small driver that replays
# the corpus files, so every build checks the corpus for regressions.
function(zerin_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus "${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}")
  if(ZERIN_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(seconds $ENV{ZERIN_FUZZ_SECONDS})
    if(NOT seconds)
      set(seconds 20)
    endif()
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz-corpus/${name}")
    set(test fuzz.${name})
    add_test(NAME ${test}
      COMMAND ${name} -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048
              "${CMAKE_BINARY_DIR}/fuzz-corpus/${name}" "${corpus}")
  else()
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    set(test replay.${name})
    add_test(NAME ${test} COMMAND ${name} "${corpus}")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${ZERIN_SANITIZER_ENV}")
endfunction()
