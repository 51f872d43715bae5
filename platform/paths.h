// The places where the system keeps its data, and the settings that move them.
//
// Every place the Windows design takes from the system (registry hives,
// application data, program files, runtime folders) is answered here, from
// environment settings with defaults, so tests can point all of them into a
// temporary folder. Nothing else reads these settings directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::paths {

// The machine root: ZERIN_MACHINE_ROOT, default "/". Always ends with "/".
std::string machineRoot();

// $XDG_CONFIG_HOME (default $HOME/.config) + "/zerin/registry/user.sqlite".
std::string userRegistryHive();
// <machine root>var/lib/zerin/registry/machine.sqlite
std::string machineRegistryHive();

// Common application data: <machine root>var/lib/zerin
std::string commonAppDataFolder();
// Per-user application data: $XDG_DATA_HOME (default $HOME/.local/share) + "/zerin"
std::string userAppDataFolder();
// Program files: <machine root>opt/zerin
std::string programFilesFolder();
// Common files (start-up scripts live below): <machine root>usr/share/zerin/common
std::string commonFilesFolder();
// Service sockets (the file-monitor pipe): <machine root>run/zerin
std::string serviceSocketFolder();

// Per-user runtime folder for mailslots and locks: $XDG_RUNTIME_DIR/zerin, or
// a 0700 folder of our own under the temp folder. The folder is created when
// missing and refused (empty result) when it is not ours or not private.
std::string userRuntimeFolder();

// userRuntimeFolder() with the reason when it cannot be used: the folder it
// names (refused or not), where that comes from, and what is wrong.
struct RuntimeFolderCheck {
  std::string path;     // the folder meant, also when it is refused
  std::string origin;   // "XDG_RUNTIME_DIR", or the default's place
  std::string failure;  // what is wrong, naming the folder and the cause; "" when usable
  bool usable() const { return failure.empty(); }
};
RuntimeFolderCheck checkUserRuntimeFolder();

// The folder of the running executable, without a trailing "/".
std::string executableFolder();

// The temporary folder: $TMPDIR, else "/tmp".
std::string tempFolder();

// The path separator the system's path-building code uses.
constexpr char pathSeparator() { return '/'; }

// Settings that name outside programs, each an absolute path.
// The service-control program: ZERIN_SERVICE_CONTROL, default
// <executable folder>/zerin-sc (the recording stand-in).
std::string serviceControlProgram();
// The web-address opener: ZERIN_URL_OPENER, default "/usr/bin/xdg-open".
std::string urlOpener();

// The online photo service's two default hosts, used when the sign-in record
// holds none: its web API (ZERIN_SIGNIN_API_HOST, default
// "api.photos.zerin.example") and its web site (ZERIN_SIGNIN_WEB_HOST,
// default "photos.zerin.example").
std::string signinApiHost();
std::string signinWebHost();

// How long an access to a registry hive that another process holds locked
// waits, once a run: ZERIN_REGISTRY_LOCK_WAIT_MS (0 to 600000), default
// 15000.
int registryLockWaitMs();

// A wait for a locked hive is shared with the programs a run starts, so that
// one started during the wait, or after it gave up, waits no whole wait of
// its own again: ZERIN_REGISTRY_LOCK_WAIT_END holds one line "<end> <hive
// file>" per hive, each end in milliseconds on the system's monotonic clock,
// which all processes share.
//
// The end that the program which started this one passed on for the hive
// file; nothing when it passed none (or a line that does not read as one).
std::optional<int64_t> inheritedRegistryLockWaitEnd(const std::string& hiveFile);
// What programs started from now on get for the hive file: `end`, or no end
// at all (nothing), in place of what this run inherited.
void passRegistryLockWaitEnd(const std::string& hiveFile, std::optional<int64_t> end);
// The environment of a program this run starts: its own, "NAME=value" each,
// with the ends passed on.
std::vector<std::string> environmentForChildren();

// The user's locale as the environment names it ("de_DE.UTF-8@euro"): the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty; empty
// when none is.
std::string userLocale();

// A setting read from the environment, or the fallback when unset or empty.
std::string setting(const char* name, const std::string& fallback);

// Creates a folder and its parents with the given mode. True when it exists
// afterwards as a folder.
bool makeFolders(const std::string& path, unsigned mode = 0755);

}  // namespace platform::paths
