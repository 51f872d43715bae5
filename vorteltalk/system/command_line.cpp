#include "vorteltalk/system/command_line.h"

#include <mutex>

#include "platform/never_destroyed.h"
#include "platform/process.h"

namespace QvObjects {

namespace {

std::mutex& argsMutex() {
  static platform::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

// Arguments given by a test in place of the process's own; null when none.
std::vector<std::string>*& argsOverride() {
  static std::vector<std::string>* args = nullptr;
  return args;
}

bool needsQuotes(const char* argument) {
  if (*argument == '\0') return true;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '"') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> getCommandLineArgv() {
  {
    std::lock_guard<std::mutex> guard(argsMutex());
    if (argsOverride() != nullptr) return *argsOverride();
  }
  return platform::process::ownArguments();
}

QoString getCommandLineArgs() {
  QoString joined;
  const std::vector<std::string> args = getCommandLineArgv();
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined.append(' ');
    joined.append(args[i].c_str());
  }
  return joined;
}

void setCommandLineArgsForTesting(const std::vector<std::string>* args) {
  std::lock_guard<std::mutex> guard(argsMutex());
  delete argsOverride();
  argsOverride() = args != nullptr ? new std::vector<std::string>(*args) : nullptr;
}

void appendCommandLineArgument(QoString& commandLine, const char* argument) {
  if (argument == nullptr) argument = "";
  if (!commandLine.isEmpty()) commandLine.append(' ');
  if (!needsQuotes(argument)) {
    commandLine.append(argument);
    return;
  }
  // Backslashes count only in front of a quote: there they are doubled, and
  // one more escapes the quote itself. The closing quote counts too.
  commandLine.append('"');
  int backslashes = 0;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    if (*p == '"') {
      for (int i = 0; i < backslashes * 2 + 1; ++i) commandLine.append('\\');
    } else {
      for (int i = 0; i < backslashes; ++i) commandLine.append('\\');
    }
    backslashes = 0;
    commandLine.append(*p);
  }
  for (int i = 0; i < backslashes * 2; ++i) commandLine.append('\\');
  commandLine.append('"');
}

std::vector<std::string> splitCommandLineArguments(const char* arguments) {
  if (arguments == nullptr || *arguments == '\0') return {};
  // The splitter reads the first element by the program-name rules.
  std::string line("x ");
  line += arguments;
  std::vector<std::string> args = platform::process::splitCommandLine(std::string_view(line));
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace QvObjects
