// This process's command line, and building and splitting command lines by
// the rules every peer's splitter follows.
#pragma once

#include <string>
#include <vector>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// The process's arguments after the program name, joined by one blank each.
QoString getCommandLineArgs();
// The same arguments one by one.
std::vector<std::string> getCommandLineArgv();
// Makes the two functions above answer with args (tests); null restores the
// process's own arguments.
void setCommandLineArgsForTesting(const std::vector<std::string>* args);

// Appends one argument to a command line so that the command-line splitter
// gives it back whole: quoted when it is empty or holds a blank, a tab or a
// double quote, with backslashes and quotes escaped as the splitter expects.
void appendCommandLineArgument(QoString& commandLine, const char* argument);
// Splits the arguments part of a command line (no program name in front).
std::vector<std::string> splitCommandLineArguments(const char* arguments);

}  // namespace QvObjects
