/*
 * Handles application specifiers, lowercase texts of the form name, then optional "_"instance,
 * "-"version, "-"locale and "#"group. parse splits a text into its parts, rebuild joins them again
 * under the length limit, and each setter checks one part and rebuilds. resolve completes a
 * partial request in steps: first a group preference, then a running installed entry, then the
 * best installed version and locale. Data about installed and running applications comes only
 * through the function pointers in specifierServices, loaded at each use. When one of them is
 * missing, the query answers empty or false.
 */
#include "vorteltalk/specifier/specifier.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/never_destroyed.h"
#include "vorteltalk/specifier/specifier_services.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/system/launch.h"
#include "vorteltalk/system/user_locale.h"

namespace QvObjects {
namespace {

struct Parts {
  QoString name;
  QoString instance;
  QoString version;
  QoString locale;
  QoString group;
};

// Returns the text's length when none of the characters occurs, so callers compare the result
// against the length.
size_t findFrom(const char* text, size_t from, const char* any) {
  const size_t len = std::strlen(text);
  for (size_t i = from; i < len; ++i) {
    if (std::strchr(any, text[i]) != nullptr) return i;
  }
  return len;
}

// The current registry, or null.
std::unique_ptr<InstalledApps> installedApps() {
  // A fresh registry object is made on each call and released when the caller's pointer goes out
  // of scope.
  const auto source = specifierServices().installedApps.load();
  return source != nullptr ? source() : nullptr;
}

// The current context's name; false without a context.
bool ownName(QoString& name) {
  const auto source = specifierServices().ownName.load();
  return source != nullptr && source(name);
}

bool hasContext() {
  QoString name;
  return ownName(name);
}

// The installed specifiers of a name, in the connector's order.
std::vector<QoString> installedNamed(const QoString& name) {
  const std::unique_ptr<InstalledApps> apps = installedApps();
  return apps != nullptr ? apps->specifiersNamed(name) : std::vector<QoString>();
}

// The installed applications' count and specifiers, as the entry points
// give them.
int installedCount() {
  const std::unique_ptr<InstalledApps> apps = installedApps();
  return apps != nullptr ? apps->count() : 0;
}

QoString installedAt(int index) {
  const std::unique_ptr<InstalledApps> apps = installedApps();
  return apps != nullptr ? apps->specifierAt(index) : QoString();
}

QoString slice(const char* text, size_t from, size_t to) { return QoString(text + from, static_cast<int>(to - from)); }

// Example: "app_two-2.1-en#grp" gives name "app", instance "two", version "2.1", locale "en" and
// group "grp". In "app-en" no digit follows the dash, so "en" is read as the locale.
Parts parse(const char* t) {
  Parts parts;
  const size_t len = std::strlen(t);
  const size_t us = findFrom(t, 0, "_");
  const size_t dash = findFrom(t, 0, "-");
  const size_t hash = findFrom(t, 0, "#");
  parts.name = slice(t, 0, findFrom(t, 0, "_-#"));
  // An instance counts only when its "_" comes before any "-" or "#".
  if (us < len && us < dash && us < hash) parts.instance = slice(t, us + 1, findFrom(t, us + 1, "-#"));
  // Everything after the "#" is the group, so no version is read from it.
  if (dash < len && dash < hash && std::isdigit(static_cast<unsigned char>(t[dash + 1]))) {
    parts.version = slice(t, dash + 1, findFrom(t, dash + 1, "-#"));
  }
  if (dash < len && dash < hash) {
    size_t taken = dash;
    // With a version, the locale starts after the next "-", so "app-2.1" has no locale; without
    // one, it starts right after the first dash.
    if (std::isdigit(static_cast<unsigned char>(t[dash + 1]))) taken = findFrom(t, dash + 1, "-");
    if (taken < len && taken < hash) parts.locale = slice(t, taken + 1, findFrom(t, taken + 1, "#"));
  }
  if (hash < len) parts.group = slice(t, hash + 1, len);
  return parts;
}

// A part may hold only what cannot be mistaken for a separator.
bool isValidPart(const char* part, const char* extra) {
  for (const char* p = part; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') continue;
    if (std::strchr(extra, c) != nullptr) continue;
    return false;
  }
  return true;
}

QoString lowerText(const char* text) {
  QoString lower(text != nullptr ? text : "");
  return lower.toLower();
}

}  // namespace

SpecifierServices& specifierServices() {
  // Never destroyed: the library's threads may still ask while the process
  // exits.
  static platform::NeverDestroyed<SpecifierServices> services;
  return *services;
}

// atof reads only the leading number: "2.1.3" gives 2.1, and non-numeric text gives 0.
double versionNumber(const QoString& version) { return std::atof(version.c_str()); }

QoString makeThreadEndpointName(const char* specifier) {
  // Example: "app-2" becomes "app-2#thread"; any group already there is replaced.
  const Specifier plain(specifier, false);
  if (plain.isEmpty()) return QoString();
  Specifier name(plain);
  name.setGroup("thread");
  return name;
}

Specifier::Specifier() = default;

Specifier::Specifier(const char* text, bool resolveIt) {
  // Null or overlong text leaves the specifier empty, and so do characters that still fail the
  // check after lowercasing; "App" is accepted as "app".
  if (text == nullptr || std::strlen(text) >= static_cast<size_t>(kMaxLength)) return;
  const QoString lower = lowerText(text);
  if (!isValidText(lower.c_str())) return;
  assign(lower.c_str(), lower.length());
  if (resolveIt) resolve(true);
}

Specifier::Specifier(const Specifier& other) = default;

Specifier& Specifier::operator=(const Specifier& other) {
  QoString::operator=(other);
  return *this;
}

Specifier::~Specifier() = default;

bool Specifier::isValidText(const char* text) {
  if (text == nullptr) return false;
  return isValidPart(text, "_-#");
}

QoString Specifier::getName() const { return parse(c_str()).name; }
QoString Specifier::getInstance() const { return parse(c_str()).instance; }
QoString Specifier::getVersion() const { return parse(c_str()).version; }
QoString Specifier::getLocale() const { return parse(c_str()).locale; }
QoString Specifier::getGroup() const { return parse(c_str()).group; }

void Specifier::rebuild(const QoString& name, const QoString& instance, const QoString& version, const QoString& locale,
                        const QoString& group) {
  QoString text(name);
  if (!instance.isEmpty()) text.append('_').append(instance);
  if (!version.isEmpty()) text.append('-').append(version);
  if (!locale.isEmpty()) text.append('-').append(locale);
  if (!group.isEmpty()) text.append('#').append(group);
  // An assembled text that reaches the limit empties the specifier instead of being cut short.
  if (text.length() >= kMaxLength) text = "";
  assign(text.c_str(), text.length());
}

bool Specifier::setName(const char* name) {
  const QoString part = lowerText(name);
  // No separators at all are allowed in a name.
  if (!isValidPart(part.c_str(), "")) return false;
  Parts parts = parse(c_str());
  rebuild(part, parts.instance, parts.version, parts.locale, parts.group);
  return true;
}

bool Specifier::setInstance(const char* instance) {
  const QoString part = lowerText(instance);
  // An instance runs to the next "-" or "#", so "_" reads back inside it.
  if (!isValidPart(part.c_str(), "_")) return false;
  Parts parts = parse(c_str());
  rebuild(parts.name, part, parts.version, parts.locale, parts.group);
  return true;
}

bool Specifier::setGroup(const char* group) {
  const QoString part = lowerText(group);
  // Separators are allowed because a group runs from "#" to the end of the text.
  if (!isValidPart(part.c_str(), "_-#")) return false;
  Parts parts = parse(c_str());
  rebuild(parts.name, parts.instance, parts.version, parts.locale, part);
  return true;
}

void Specifier::resolve(bool useGroupPreference) {
  const QoString lower = toLower();
  // Lowercased again because assignment may have bypassed the constructor's lowercasing.
  assign(lower.c_str(), lower.length());
  const Parts parts = parse(c_str());
  // A completion whose text would pass the length limit rebuilds to an
  // empty specifier, which names nothing: the request stays as it was.
  struct KeepRequestWhenEmptied {
    Specifier& specifier;
    const QoString& request;
    // Runs on every return below, whichever step ended the resolution.
    ~KeepRequestWhenEmptied() {
      if (specifier.isEmpty()) specifier.assign(request.c_str(), request.length());
    }
  } keepRequest{*this, lower};

  // A request that names a version or only a locale skips this step.
  if (!parts.name.isEmpty() && parts.version.isEmpty()) {
    if (useGroupPreference) {
      const QoString preferred = findPreferredApp(parts.name.c_str());
      if (!preferred.isEmpty() && preferred != *this) {
        const Specifier answer(preferred.c_str(), false);
        if (!answer.isEmpty()) {
          *this = answer;
          if (!parts.group.isEmpty()) setGroup(parts.group.c_str());
          if (!parts.instance.isEmpty()) setInstance(parts.instance.c_str());
          return;
        }
      }
    }
    for (const QoString& text : installedNamed(parts.name)) {
      const Specifier entry(text.c_str(), false);
      if (entry.isEmpty() || entry.getName() != parts.name) continue;
      Specifier candidate(entry);
      if (!parts.instance.isEmpty()) candidate.setInstance(parts.instance.c_str());
      if (!parts.group.isEmpty()) candidate.setGroup(parts.group.c_str());
      // The first installed entry of the name that is running wins, in the registry's order.
      if (candidate.isRunning()) {
        *this = candidate;
        return;
      }
    }
  }

  const QoString userLocale = getUserLocale();
  // The best installed match in the user's locale (or in none), and the best
  // one in another locale.
  Specifier inUserLocale;
  Specifier inOtherLocale;
  // A request that gives a locale matches neither branch, so it stays as it was.
  if (!parts.version.isEmpty() && parts.locale.isEmpty()) {
    const double wanted = versionNumber(parts.version);
    for (const QoString& text : installedNamed(parts.name)) {
      const Specifier entry(text.c_str(), false);
      if (entry.isEmpty() || entry.getName() != parts.name) continue;
      if (versionNumber(entry.getVersion()) != wanted) continue;
      const QoString locale = entry.getLocale();
      if (locale.isEmpty() || locale == userLocale) {
        inUserLocale = entry;
        // The first same-version entry with no locale or with the user's locale ends the search;
        // other-locale matches keep being overwritten, so the last one counts.
        break;
      }
      inOtherLocale = entry;
    }
  } else if (parts.version.isEmpty() && parts.locale.isEmpty()) {
    double best = 0;
    for (const QoString& text : installedNamed(parts.name)) {
      const Specifier entry(text.c_str(), false);
      if (entry.isEmpty() || entry.getName() != parts.name) continue;
      const double v = versionNumber(entry.getVersion());
      // Versions of 99 and above are skipped. With <=, the later of two equal versions wins. An
      // entry without a locale goes to inOtherLocale here, unlike in the branch above.
      if (best <= v && v < 99) {
        best = v;
        if (entry.getLocale() == userLocale) inUserLocale = entry;
        else inOtherLocale = entry;
      }
    }
  }
  // A newer version in another locale wins over an older one in the user's.
  if (!inOtherLocale.isEmpty() && !inUserLocale.isEmpty() &&
      versionNumber(inOtherLocale.getVersion()) > versionNumber(inUserLocale.getVersion())) {
    // Example: with "app-1-en" and "app-2-fr" installed, the user's locale "en", and nothing
    // running, "app" resolves to "app-2-fr".
    inUserLocale = Specifier();
  }
  if (!inUserLocale.isEmpty()) *this = inUserLocale;
  else if (!inOtherLocale.isEmpty()) *this = inOtherLocale;
  else return;
  if (!parts.instance.isEmpty() && getInstance() != parts.instance) setInstance(parts.instance.c_str());
  if (!isEmpty() && !parts.group.isEmpty()) setGroup(parts.group.c_str());
}

QoString Specifier::findPreferredApp(const char* name) {
  QoString ownText;
  // Needs a context, a connector and a group for the own specifier; without any of them the answer
  // is empty.
  if (!ownName(ownText)) return QoString();
  const Specifier own(ownText.c_str(), false);
  const std::unique_ptr<InstalledApps> connector = installedApps();
  if (own.isEmpty() || connector == nullptr) return QoString();
  const QoString group = connector->groupForSpecifier(own.c_str(), nullptr);
  if (group.isEmpty()) return QoString();
  return connector->resolveGroupRequest(own.c_str(), name, group.c_str());
}

QoString Specifier::getPreferredApp(const char* target, const char* group) const {
  const std::unique_ptr<InstalledApps> connector = installedApps();
  if (!hasContext() || connector == nullptr) return QoString();
  QoString wanted(group != nullptr ? group : "");
  if (wanted.isEmpty()) wanted = connector->groupForSpecifier(c_str(), nullptr);
  if (!wanted.isEmpty()) {
    const QoString preferred = connector->resolveGroupRequest(c_str(), target, wanted.c_str());
    if (!preferred.isEmpty()) return preferred;
  }
  // With no group or no preferred answer, the target itself is returned.
  return QoString(target);
}

bool Specifier::isRunning() const {
  if (isEmpty()) return false;
  QoString own;
  uint32_t serial = 0;
  const auto sender = specifierServices().probeSender.load();
  if (sender == nullptr || !sender(own, serial)) {
    // Without a probe sender, the own name is built from the current time and the serial is 0.
    own = "Unknown";
    own.appendDouble(getTimeMs());
    serial = 0;
  }
  if (*this == own) return true;
  // Only a specifier without a group is checked by process id and through its thread endpoint.
  if (getGroup().isEmpty()) {
    const std::unique_ptr<InstalledApps> connector = installedApps();
    if (connector != nullptr) {
      const uint32_t pid = connector->processId(c_str());
      if (pid != 0 && isProcessAlive(pid)) return true;
    }
    if (probe(own.c_str(), makeThreadEndpointName(c_str()).c_str(), "ping", serial)) return true;
  }
  // The last check probes the specifier itself, with or without a group.
  return probe(own.c_str(), c_str(), "Quorvel", serial);
}

bool Specifier::probe(const char* ownName, const char* target, const char* kind, uint32_t serial) {
  if (target == nullptr || *target == '\0') return false;
  // A target equal to the own name counts as reached, and nothing is sent.
  if (ownName != nullptr && std::strcmp(ownName, target) == 0) return true;
  const auto write = specifierServices().probe.load();
  return write != nullptr && write(ownName, target, kind, serial);
}

bool Specifier::isBusy() const {
  if (isEmpty()) return false;
  const auto ask = specifierServices().isBusy.load();
  return ask != nullptr && ask(c_str());
}

QoString Specifier::getStatus() const {
  const auto ping = specifierServices().ping.load();
  return ping != nullptr ? ping(c_str(), "STATUS", 2) : QoString();
}

// Installed means the registry knows a non-empty path, asked with the specifier's own text as the
// caller.
bool Specifier::isInstalled() const { return !isEmpty() && !getAppPath(c_str()).isEmpty(); }

QoString Specifier::getAppPath(const char* caller) const {
  const std::unique_ptr<InstalledApps> connector = installedApps();
  if (connector == nullptr) return QoString();
  return connector->path(c_str(), caller);
}

QoString Specifier::getAppGroup(QoString* groupVersion) const {
  const std::unique_ptr<InstalledApps> connector = installedApps();
  if (!hasContext() || connector == nullptr) return QoString();
  return connector->groupForSpecifier(c_str(), groupVersion);
}

bool Specifier::findVersion(const QoString& name, const char* requested, QoString& version, QoString& locale) {
  // An empty request means 0, which matches entries whose version reads as 0.
  const double r = requested != nullptr && *requested != '\0' ? std::atof(requested) : 0;
  const QoString wanted = locale.isEmpty() ? getUserLocale() : locale;
  double best = 0;
  bool found = false;
  const int count = installedCount();
  for (int i = 0; i < count; ++i) {
    const Specifier entry(installedAt(i).c_str(), true);
    if (entry.isEmpty() || entry.getName() != name) continue;
    const QoString entryLocale = entry.getLocale();
    // Only entries with no locale or with the wanted one are considered; the wanted locale
    // defaults to the user's.
    if (!entryLocale.isEmpty() && entryLocale != wanted) continue;
    const double v = versionNumber(entry.getVersion());
    if (v == r) {
      version = entry.getVersion();
      locale = entryLocale;
      return true;
    }
    // A negative request picks the highest version not above its magnitude: "-3" with 2, 2.5 and 4
    // installed picks 2.5.
    if (r < 0 && best < v && v <= -r) {
      best = v;
      version = entry.getVersion();
      locale = entryLocale;
      found = true;
    }
  }
  // On failure the version is cleared and the locale is left as it was.
  if (!found) version = "";
  return found;
}

bool Specifier::selectVersion(const char* requested) {
  const Parts parts = parse(c_str());
  QoString version;
  QoString locale(parts.locale);
  if (!findVersion(parts.name, requested, version, locale)) return false;
  rebuild(parts.name, parts.instance, version, locale, parts.group);
  // When parse does not read back the chosen locale, setLocale has to confirm it against the
  // installed entries.
  if (getLocale() != locale) return setLocale(locale.c_str());
  return true;
}

bool Specifier::findLocale(const QoString& name, const QoString& version, QoString& locale) {
  const QoString wanted = locale.isEmpty() ? getUserLocale() : locale;
  const int count = installedCount();
  for (int i = 0; i < count; ++i) {
    const Specifier entry(installedAt(i).c_str(), true);
    if (entry.isEmpty() || entry.getName() != name || entry.getVersion() != version) continue;
    const QoString entryLocale = entry.getLocale();
    // The first entry with the same name and the exact same version text wins if its locale is
    // empty or the wanted one.
    if (entryLocale.isEmpty() || entryLocale == wanted) {
      locale = entryLocale;
      return true;
    }
  }
  return false;
}

bool Specifier::setLocale(const char* requested) {
  const Parts parts = parse(c_str());
  QoString locale = lowerText(requested);
  if (!isValidPart(locale.c_str(), "_")) return false;
  // The specifier is unchanged unless an installed entry matches.
  if (!findLocale(parts.name, parts.version, locale)) return false;
  rebuild(parts.name, parts.instance, parts.version, locale, parts.group);
  return true;
}

bool Specifier::registerApp(const char* path) const {
  const std::unique_ptr<InstalledApps> connector = installedApps();
  if (!hasContext() || connector == nullptr) return false;
  return connector->addApp(c_str(), path, 0, 0, false);
}

bool Specifier::unregisterApp(bool flag) const {
  const std::unique_ptr<InstalledApps> connector = installedApps();
  if (!hasContext() || connector == nullptr) return false;
  // The flag is passed on as "1", or as an empty string when false.
  return connector->removeApp(c_str(), flag ? "1" : "");
}

}  // namespace QvObjects
