# Checks that the sub-folders of a library include only downward.
#   cmake -DSOURCE_DIR=<tree> -DLAYERS_FILE=<file> -P check_layers.cmake
# LAYERS_FILE sets:
#   LIBRARY           the library's folder below SOURCE_DIR ("vorteltalk")
#   LAYERS            its sub-folders from the bottom up; a folder may include
#                     its own headers and those of the folders before it
#   KNOWN_EXCEPTIONS  "file>header" pairs of upward includes that are still
#                     allowed (paths below SOURCE_DIR)
# Fails on an upward include that is not listed, on a folder that is not in
# LAYERS, and on a listed exception that is no longer there, so the list only
# ever shrinks.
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
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${LIBRARY}/")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX REPLACE "^${LIBRARY}/([^/]+)/.*$" "\\1" layer "${header}")
    list(FIND LAYERS "${layer}" rank)
    if(rank EQUAL -1)
      list(APPEND problems "${file}: includes ${header}, which lies in no layer")
    elseif(rank GREATER own_rank)
      list(FIND KNOWN_EXCEPTIONS "${file}>${header}" known)
      if(known EQUAL -1)
        list(APPEND problems "${file}: ${own} includes ${header} from the higher layer ${layer}")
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
