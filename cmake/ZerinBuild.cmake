# Compiler settings, dependencies and the helpers every folder uses.

# Every warning in our own targets stops the build. The few that come only
# from inlined standard-library code (false reports of GCC 12's middle end)
# are turned off where they occur, each with its reason beside it.
add_compile_options(-Wall -Wextra)
if(ZERIN_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

if(ZERIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a process with AddressSanitizer.
if(ZERIN_TSAN AND ZERIN_SANITIZE)
  message(FATAL_ERROR "ZERIN_TSAN and ZERIN_SANITIZE exclude each other: configure a separate build folder for each")
endif()
if(ZERIN_TSAN AND ZERIN_FUZZ)
  message(FATAL_ERROR "ZERIN_TSAN and ZERIN_FUZZ exclude each other (the fuzz targets carry AddressSanitizer)")
endif()
if(ZERIN_TSAN)
  # -O1 keeps the instrumented tests quick enough; frame pointers keep the
  # reports' stacks whole.
  add_compile_options(-fsanitize=thread -O1 -g -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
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

# Qt is optional in the fuzz build (see fuzz/CMakeLists.txt).
if(NOT ZERIN_FUZZ)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Xml Qml Test)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# ThreadSanitizer writes its reports to files in tsan-reports/ (one per
# process, children included), so that a race in a child program is seen even
# when the test only reads the child's output.
set(ZERIN_TSAN_REPORTS "${CMAKE_BINARY_DIR}/tsan-reports")
set(ZERIN_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_QPA_PLATFORM=offscreen")
if(ZERIN_TSAN)
  file(MAKE_DIRECTORY "${ZERIN_TSAN_REPORTS}")
  list(APPEND ZERIN_SANITIZER_ENV
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1:log_path=${ZERIN_TSAN_REPORTS}/report")
endif()

# The test targets that hold tests labelled "threads", with the programs they
# start: the ThreadSanitizer build builds only these (and what they need).
add_custom_target(zerin_thread_tests)

# zerin_add_gtest(<name> SOURCES ... LIBS ... [ENV ...] [LABELS ...] [THREADS <case>...])
# One GoogleTest executable; each test case becomes a CTest test. THREADS
# names the cases ("Suite.Name", or "Suite.*") that drive shared objects from
# several threads at once: they get the label "threads" (run under
# ThreadSanitizer by test.sh) and the target joins zerin_thread_tests.
function(zerin_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS;THREADS" ${ARGN})
  # Every test program marks what it starts and fails when any of it
  # outlives its tests (tests/support/leftover_guard.cpp).
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/leftover_guard.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZERIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZERIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The environment goes in through `env` as the test executor: a list given
  # to the discovered tests' ENVIRONMENT property loses all but its first
  # entry, while the executor prefixes both the discovery and every run.
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "/usr/bin/env;${ZERIN_SANITIZER_ENV};${ARG_ENV}")
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # After the last of them, one check that no ended test program left a
  # process running (tests/CMakeLists.txt).
  set(properties TIMEOUT 120 FIXTURES_REQUIRED zerin_test_processes)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(NOT ARG_THREADS)
    gtest_discover_tests(${name} ${discovery} PROPERTIES ${properties})
    return()
  endif()
  # Two discoveries over one executable: the named cases with the label, the
  # others without.
  list(JOIN ARG_THREADS ":" filter)
  gtest_discover_tests(${name} ${discovery} TEST_FILTER "-${filter}" PROPERTIES ${properties})
  set(thread_labels ${ARG_LABELS} threads)
  gtest_discover_tests(${name} ${discovery} TEST_FILTER "${filter}"
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED zerin_test_processes LABELS "${thread_labels}")
  add_dependencies(zerin_thread_tests ${name})
  # The list stays true: a name that no longer matches a test fails here.
  add_test(NAME ${name}.thread_cases
    COMMAND /usr/bin/env ${ZERIN_SANITIZER_ENV} ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${name}> -DCASES=${filter}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_thread_cases.cmake)
  set_tests_properties(${name}.thread_cases PROPERTIES LABELS "${thread_labels}")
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

# zerin_add_folders(<folder>...)
# Adds each sub-folder named; a folder without a CMakeLists.txt stops the
# configure step rather than leaving part of the tree silently unbuilt.
function(zerin_add_folders)
  foreach(dir ${ARGN})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      message(FATAL_ERROR "The folder ${CMAKE_CURRENT_SOURCE_DIR}/${dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# zerin_include_lists(<name>...)
# Includes <name>.cmake from the current folder for each name; a missing one
# is a configure error.
macro(zerin_include_lists)
  foreach(zerin_list_name ${ARGN})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${zerin_list_name}.cmake")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${zerin_list_name}.cmake does not exist")
    endif()
    include("${CMAKE_CURRENT_SOURCE_DIR}/${zerin_list_name}.cmake")
  endforeach()
endmacro()

# zerin_glob_sources(<variable> PATTERNS <pattern>... FOLDERS <folder>...)
# Sources are found, never listed: one GLOB per named folder (below the
# current one; "." for the folder itself), so a file added to a folder is
# built without touching a list. The folders are named, and one that does not
# exist is a configure error.
function(zerin_glob_sources variable)
  cmake_parse_arguments(ARG "" "" "PATTERNS;FOLDERS" ${ARGN})
  set(found)
  foreach(dir ${ARG_FOLDERS})
    set(folder "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    if(dir STREQUAL ".")
      set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    if(NOT IS_DIRECTORY "${folder}")
      message(FATAL_ERROR "The source folder ${folder} does not exist")
    endif()
    set(globs)
    foreach(pattern ${ARG_PATTERNS})
      list(APPEND globs "${folder}/${pattern}")
    endforeach()
    file(GLOB dir_sources CONFIGURE_DEPENDS ${globs})
    list(APPEND found ${dir_sources})
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()
