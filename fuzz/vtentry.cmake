# The messaging library's readers of other processes' texts: diagnostics
# trees (INFO answers) with their report, the tokenizer, and the command-line
# form of launch arguments, which must split back into the same arguments.
zerin_add_fuzzer(vorteltalk_diagnostics
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vtentry/diagnostics_fuzzer.cpp
  LIBS vorteltalk)
zerin_add_fuzzer(vorteltalk_command_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vtentry/command_line_fuzzer.cpp
  LIBS vorteltalk)
# Application specifiers: their parts, the part setters, and completion
# against an installed list read from the input.
zerin_add_fuzzer(vorteltalk_specifier
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vtentry/specifier_fuzzer.cpp
  LIBS vorteltalk)
