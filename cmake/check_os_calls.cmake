# Checks that only platform/ calls the operating system.
#   cmake -DSOURCE_DIR=<tree> [-DKNOWN_EXCEPTIONS=<file>><name>,...] -P check_os_calls.cmake
# Two rules:
#   - a header of platform/ includes no system header and names no system
#     type, so that its callers see only the layer's own types and another
#     implementation file could take the place of today's;
#   - outside platform/, no file includes a system header or calls one of
#     the functions that read or change the process's environment or turn
#     calendar times by the system's rules: platform/ answers those.
# The folders that are not the product itself are left out: tests/, bench/,
# fuzz/, tools/, cmake/, and standins/ (programs in place of outside
# components, which stand beside the product rather than on platform/).
# Comments are not looked at. KNOWN_EXCEPTIONS lists "file>name" pairs (the
# file below SOURCE_DIR, the header, type or call it names) that are still
# allowed; one that is no longer there fails the check, so the list only
# ever shrinks.
cmake_policy(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_os_calls.cmake needs SOURCE_DIR")
endif()

set(exempt tests bench fuzz tools cmake standins assets)
# System headers: the POSIX and Linux interfaces, the X11 client libraries
# and the Windows ones.
set(system_header
    "^(sys|linux|asm|netinet|arpa|net|xcb|X11)/|^(unistd|fcntl|dirent|dlfcn|poll|pthread|spawn|sched|signal|syscall|termios|pwd|grp|netdb|semaphore|time|utime|ftw|glob|wordexp|windows|winsock2|io|direct)\\.h$")
set(system_type
    "(^|[^A-Za-z0-9_])(pid_t|uid_t|gid_t|mode_t|off_t|ssize_t|dev_t|ino_t|time_t|timespec|timeval|sockaddr[a-z_0-9]*|epoll_event|pollfd|sigset_t|DIR|dirent|HANDLE|DWORD|struct stat)([^A-Za-z0-9_]|$)")
set(system_call
    "(^|[^A-Za-z0-9_])(getenv|secure_getenv|setenv|unsetenv|putenv|clearenv|environ|timegm|timelocal|qgetenv|qputenv|qunsetenv|qEnvironmentVariable[A-Za-z]*)([^A-Za-z0-9_]|$)")

file(GLOB top RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(files)
foreach(entry ${top})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${entry}" OR entry MATCHES "^(build|\\.)" OR entry IN_LIST exempt)
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${entry}/*.h" "${SOURCE_DIR}/${entry}/*.cpp"
       "${SOURCE_DIR}/${entry}/*.c")
  list(APPEND files ${found})
endforeach()
list(SORT files)

string(REPLACE "," ";" known "${KNOWN_EXCEPTIONS}")
set(problems)
set(seen_exceptions)
set(checked 0)
foreach(file ${files})
  if(file MATCHES "^platform/[^/]+\\.h$")
    set(role header)
  elseif(file MATCHES "^platform/")
    continue()
  else()
    set(role outside)
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${SOURCE_DIR}/${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "//.*$" "" code "${line}")
    set(name "")
    if(code MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      set(header "${CMAKE_MATCH_1}")
      if(header MATCHES "${system_header}")
        set(name "${header}")
        set(what "includes the system header ${name}")
      endif()
    elseif(role STREQUAL "header" AND code MATCHES "${system_type}")
      set(name "${CMAKE_MATCH_2}")
      set(what "names the system type ${name}")
    elseif(role STREQUAL "outside" AND code MATCHES "${system_call}")
      set(name "${CMAKE_MATCH_2}")
      set(what "calls ${name}, which platform/ answers")
    endif()
    if(name STREQUAL "")
      continue()
    endif()
    if("${file}>${name}" IN_LIST known)
      list(APPEND seen_exceptions "${file}>${name}")
    else()
      list(APPEND problems "${file}:${number}: ${what}")
    endif()
  endforeach()
endforeach()

foreach(exception ${known})
  if(NOT exception IN_LIST seen_exceptions)
    list(APPEND problems "${exception}: listed as allowed but no longer there (take it off the list)")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The operating system is reached outside platform/:\n  ${text}")
endif()
message(STATUS "${checked} files: the operating system is reached through platform/ alone")
