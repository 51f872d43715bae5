# Checks that the sub-folders of a library include only downward.
#   cmake -DSOURCE_DIR=<tree> -DLAYERS_FILE=<file> -P check_layers.cmake
# LAYERS_FILE sets:
#   LIBRARY           the library's folder below SOURCE_DIR ("vorteltalk")
#   LAYERS            its sub-folders from the bottom up; a folder may include
#                     its own headers and those of the folders before it
#   KNOWN_EXCEPTIONS  "file>header" pairs of upward includes that are still
#                     allowed (paths below SOURCE_DIR)
# An include counts wherever it names a header of the library: from the
# tree's root ("vorteltalk/x/y.h"), relative to the including file
# ("../x/y.h") or in angle brackets (<vorteltalk/x/y.h>). Fails on an upward
# include that is not listed, on a folder that is not in LAYERS, and on a
# listed exception that is no longer there, so the list only ever shrinks.
if(NOT SOURCE_DIR OR NOT LAYERS_FILE)
  message(FATAL_ERROR "check_layers.cmake needs SOURCE_DIR and LAYERS_FILE")
endif()
include(${LAYERS_FILE})

set(root "${SOURCE_DIR}/${LIBRARY}")
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${root}/*.h" "${root}/*.cpp")
list(SORT files)

set(problems)
set(seen_exceptions)
foreach(file ${files})
  # The folder right below the library names the file's layer.
  string(REGEX REPLACE "^${LIBRARY}/([^/]+)/.*$" "\\1" own "${file}")
  if(own STREQUAL file)
    list(APPEND problems "${file}: lies outside every layer")
    continue()
  endif()
  list(FIND LAYERS "${own}" own_rank)
  if(own_rank EQUAL -1)
    list(APPEND problems "${file}: the folder ${own} is not in the layer list")
    continue()
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(written "${CMAKE_MATCH_2}")
    # The header the compiler takes: a quoted name beside the including file
    # when it is there (or when it starts with "./" or "../"), otherwise,
    # quoted or in angle brackets, below the tree's root.
    if(quote STREQUAL "\"" AND (written MATCHES "^\\.\\.?/" OR EXISTS "${SOURCE_DIR}/${dir}/${written}"))
      cmake_path(SET header NORMALIZE "${dir}/${written}")
    else()
      cmake_path(SET header NORMALIZE "${written}")
    endif()
    if(NOT header MATCHES "^${LIBRARY}/")
      continue()
    endif()
    string(REGEX REPLACE "^${LIBRARY}/([^/]+)/.*$" "\\1" layer "${header}")
    list(FIND LAYERS "${layer}" rank)
    if(rank EQUAL -1)
      list(APPEND problems "${file}: includes ${header}, which lies in no layer")
    elseif(rank GREATER own_rank)
      list(FIND KNOWN_EXCEPTIONS "${file}>${header}" known)
      if(known EQUAL -1)
        # A relative or angle-bracket include is shown as it is written.
        set(form "")
        if(NOT (quote STREQUAL "\"" AND written STREQUAL header))
          string(STRIP "${line}" form)
          set(form " (${form})")
        endif()
        list(APPEND problems "${file}: ${own} includes ${header} from the higher layer ${layer}${form}")
      else()
        list(APPEND seen_exceptions "${file}>${header}")
      endif()
    endif()
  endforeach()
endforeach()

foreach(exception ${KNOWN_EXCEPTIONS})
  list(FIND seen_exceptions "${exception}" found)
  if(found EQUAL -1)
    list(APPEND problems "${exception}: listed as an allowed upward include but no longer there (take it off the list)")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Layering of ${LIBRARY}/ broken:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${LIBRARY}/: ${count} files, no upward include beyond the listed ones")
