// Starting other programs, asking whether a process lives, splitting a
// Windows command line, and handing web addresses to the desktop's opener.
//
// Programs are always started by absolute path with an argument vector,
// never through a shell. A started program runs in a session of its own with
// its standard input on /dev/null and no other inherited descriptor beyond
// standard output and error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// A process's number on this machine, as the system gives it; kNoProcess
// stands for none.
using Id = int64_t;
inline constexpr Id kNoProcess = -1;

// Starts `program` (an absolute path) with `arguments` (argv[1..]; argv[0] is
// the program path), in `workingFolder` when it is not empty. Returns the
// child's id, or kNoProcess when the program could not be started (relative
// path, missing or not executable file, missing working folder). Never waits.
Id start(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder = {});

// Runs `program` once for each entry of `calls` (the arguments of one run),
// one after the other: each run starts when the one before has ended,
// whatever its result. A helper process of its own session does the
// waiting, so this never waits, and the runs go on when this process ends
// first; the helper becomes the last run. Returns the helper's id (a child
// like those `start` makes), or kNoProcess when nothing could be started
// (as for `start`, or no calls).
Id startInTurn(const std::string& program, const std::vector<std::vector<std::string>>& calls);

// True while the process runs. Children started by `start` are asked with
// waitpid (which also collects them once ended); others with kill(pid, 0)
// and their state in /proc (a zombie counts as ended).
bool isAlive(Id pid);

// Like isAlive, with two more rules for the messaging library's callers: a
// child of ours that was not started by `start` is collected too (and then
// remembered as ended, so its recycled id never counts), and any other
// process must belong to the current user.
bool isAliveOfCurrentUser(Id pid);

// The id of this process, asked of the system once (again in a forked
// child).
Id currentId();

// This process's arguments after the program name, as it was started.
std::vector<std::string> ownArguments();

// Waits at most `timeoutMs` for a child started by `start` to end and gives
// its exit code (128 + the signal for one ended by a signal); nothing when it
// still runs or is not ours.
std::optional<int> waitForExit(Id pid, int timeoutMs);

// Splits a command line by the Windows rules: the program name (first
// argument) ends at the first blank or, when it starts with a double quote,
// at the next double quote; in the other arguments blanks outside double
// quotes separate, 2n backslashes before a double quote give n backslashes
// and the quote delimits, 2n+1 give n backslashes and a literal quote, other
// backslashes are literal, and "" inside a quoted part is a literal quote.
std::vector<std::u16string> splitCommandLine(std::u16string_view commandLine);
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// True for an address that may go to the opener: http or https (any case),
// a host part, and no blanks or control characters.
bool isWebAddress(std::string_view url);

// Starts the configured opener (platform::paths::urlOpener()) with the
// address as its one argument. False for any other kind of address or when
// the opener cannot be started.
bool openUrl(const std::string& url);

}  // namespace platform::process
