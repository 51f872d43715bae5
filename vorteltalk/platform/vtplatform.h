// The library's few system functions: per-user ids, random ids and the keyed
// message digest, the user's locale, the sender id, clocks, the command line,
// starting and watching processes, bringing windows to the front, shortcuts
// and run-time libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "vorteltalk/base/qostring.h"

namespace QvObjects {

// The one separator character of the keyed digest, used by every peer:
// MD5(key + separator + text + separator + key).
constexpr char kDigestSeparator = '|';

// Where the per-user ids live in the per-user registry hive.
constexpr const char* kIdKeyPath = "Software\\Zerin\\RAZ";
constexpr const char* kUserIdValue = "UserID";
constexpr const char* kDigestIdValue = "MD5ID";

// Loads the user id, then the digest key, into the id cache. Returns true.
bool initPlatformIds();
// Forgets the ids read from the registry; supplied ids stay.
void shutdownPlatform();
// Supplies ids in place of the registry's (tools, tests, benchmarks): a
// non-null value is taken as given and the registry is no longer asked for
// it; an empty value means "no id". Null leaves that id as it is.
void setPlatformIds(const char* userId, const char* digestKey);
// Takes back supplied ids: both come from the registry again.
void clearSuppliedPlatformIds();
// The user id, which names the user's mailslot folder: the cache, else the
// registry (made there when missing). Empty when none can be had, and then
// the next call tries again.
QoString getUserId();
// The digest key, found the same way.
QoString getDigestId();
// Reads a text value of a key, creating key and value (16 random bytes, each
// written "%X") when missing. Creation runs under a per-user lock and reads
// again first, so processes starting together agree on one value. Empty when
// the value can be neither read nor made.
QoString getOrCreateRegistryId(platform::registry::Hive root, const char* keyPath, const char* valueName);

// 16 random bytes, each written "%X"; empty when no randomness is available.
QoString makeRandomId();
// A random non-negative number for probe names and serial numbers.
uint32_t makeRandomNumber();
// MD5 of key, separator, text, separator, key, each byte written "%X".
// Empty on failure.
QoString makeKeyedDigest(const char* text, int length, const char* key);
// makeKeyedDigest with the digest key; empty when there is no key.
QoString computeMessageDigest(const char* text, int length);
// Compares two digest texts in constant time for their length; an empty
// digest never matches.
bool digestsMatch(const QoString& a, const QoString& b);

// Language and country of the user, lower case, joined by "_" ("en_us").
QoString getUserLocale();
// "localhost:win" followed by the process id.
QoString getSenderId();

// The library clock: milliseconds since 1970-01-01 UTC.
double getTimeMs();
// Whole seconds since 1970 on the same clock: message times.
int64_t getTimeSeconds();
// Replaces the library clock (null restores the system clock). Tests use it
// to move time forward without waiting.
void setClockForTesting(double (*clock)());
// Milliseconds on a monotonic clock, for waits and time-outs.
double getMonotonicMs();
void sleepMs(unsigned ms);

// True when something exists at the path.
bool fileExists(const char* path);
// The separator of the paths the library builds.
const char* getPathSeparator();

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

// Starts an application. A path beginning with "https://" goes, with
// "?sender=" and the main endpoint's specifier appended, to the web-address
// opener. Any other path must name an executable by absolute path (a path in
// double quotes is taken without them); it runs detached in the folder that
// holds it, with the arguments split from the command line and no
// descriptors of ours. processId (may be null) gets the new process's id, 0
// when none started. The background flag asks for a window that does not
// take the focus; desktops here decide that themselves.
bool launchApplication(const char* path, const char* arguments, bool background, uint32_t* processId);

// True when the process runs: our own children are reaped and remembered, so
// a recycled process id of a child that ended never counts; any other process
// must exist, not be a zombie, and belong to our user.
bool isProcessAlive(uint32_t pid);

// Brings an application's top-level windows to the front. By default the
// desktop layer does it where the build has one (the first window of the
// class comes up, restored when minimised); without a hook nothing happens.
using BringToFrontHook = void (*)(const char* windowClassName, uint32_t processId);
// Installs a hook; null puts the default back.
void setBringToFrontHook(BringToFrontHook hook);
// Nothing for an empty class name and no process id.
void bringToFront(const char* windowClassName, uint32_t processId = 0);

// The target of a symbolic link (made absolute against the link's folder);
// any other path comes back unchanged.
QoString resolveShortcut(const char* path);

// Run-time libraries by their Windows name ("name.dll"), loaded by absolute
// path from the library folder. Null when it cannot be loaded.
void* loadLibrary(const char* fileName);
// The address of an entry point; null when missing.
void* getLibraryEntry(void* library, const char* name);
bool freeLibrary(void* library);

}  // namespace QvObjects
