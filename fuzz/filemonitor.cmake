# The file-monitor reply readers: every reply is outside input.
zerin_add_fuzzer(filemonitor_replies
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filemonitor_replies.cpp
  LIBS filemonitor)
