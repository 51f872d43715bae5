#include "vorteltalk/specifier/specifier.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/context/setup.h"
#include "vorteltalk/context/vorteltalk_context.h"
#include "vorteltalk/context/vorteltalk_thread.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/system/user_locale.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/launch.h"
#include "vorteltalk/utils/vt_utils.h"

namespace QvObjects {
namespace {


struct Parts {
  QoString name;
  QoString instance;
  QoString version;
  QoString locale;
  QoString group;
};

size_t findFrom(const char* text, size_t from, const char* any) {
  const size_t len = std::strlen(text);
  for (size_t i = from; i < len; ++i) {
    if (std::strchr(any, text[i]) != nullptr) return i;
  }
  return len;
}

// The installed specifiers of a name, in the connector's order.
std::vector<QoString> installedNamed(const QoString& name) {
  ConnectorRef connector = getConnector();
  return connector != nullptr ? connector->specifiersNamed(name) : std::vector<QoString>();
}

QoString slice(const char* text, size_t from, size_t to) {
  return QoString(text + from, static_cast<int>(to - from));
}

Parts parse(const char* t) {
  Parts parts;
  const size_t len = std::strlen(t);
  const size_t us = findFrom(t, 0, "_");
  const size_t dash = findFrom(t, 0, "-");
  const size_t hash = findFrom(t, 0, "#");
  parts.name = slice(t, 0, findFrom(t, 0, "_-#"));
  if (us < len && us < dash && us < hash) parts.instance = slice(t, us + 1, findFrom(t, us + 1, "-#"));
  // Everything after the "#" is the group, so no version is read from it.
  if (dash < len && dash < hash && std::isdigit(static_cast<unsigned char>(t[dash + 1]))) {
    parts.version = slice(t, dash + 1, findFrom(t, dash + 1, "-#"));
  }
  if (dash < len && dash < hash) {
    size_t taken = dash;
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

double versionNumber(const QoString& version) { return std::atof(version.c_str()); }

Specifier::Specifier() = default;

Specifier::Specifier(const char* text, bool resolveIt) {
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

void Specifier::rebuild(const QoString& name, const QoString& instance, const QoString& version,
                        const QoString& locale, const QoString& group) {
  QoString text(name);
  if (!instance.isEmpty()) text.append('_').append(instance);
  if (!version.isEmpty()) text.append('-').append(version);
  if (!locale.isEmpty()) text.append('-').append(locale);
  if (!group.isEmpty()) text.append('#').append(group);
  if (text.length() >= kMaxLength) text = "";
  assign(text.c_str(), text.length());
}

bool Specifier::setName(const char* name) {
  const QoString part = lowerText(name);
  if (!isValidPart(part.c_str(), "")) return false;
  Parts parts = parse(c_str());
  rebuild(part, parts.instance, parts.version, parts.locale, parts.group);
  return true;
}

bool Specifier::setInstance(const char* instance) {
  const QoString part = lowerText(instance);
  if (!isValidPart(part.c_str(), "")) return false;
  Parts parts = parse(c_str());
  rebuild(parts.name, part, parts.version, parts.locale, parts.group);
  return true;
}

bool Specifier::setGroup(const char* group) {
  const QoString part = lowerText(group);
  if (!isValidPart(part.c_str(), "_-#")) return false;
  Parts parts = parse(c_str());
  rebuild(parts.name, parts.instance, parts.version, parts.locale, part);
  return true;
}

void Specifier::resolve(bool useGroupPreference) {
  const QoString lower = toLower();
  assign(lower.c_str(), lower.length());
  const Parts parts = parse(c_str());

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
      if (candidate.isRunning()) {
        *this = candidate;
        return;
      }
    }
  }

  const QoString userLocale = getUserLocale();
  Specifier a;
  Specifier b;
  if (!parts.version.isEmpty() && parts.locale.isEmpty()) {
    const double wanted = versionNumber(parts.version);
    for (const QoString& text : installedNamed(parts.name)) {
      const Specifier entry(text.c_str(), false);
      if (entry.isEmpty() || entry.getName() != parts.name) continue;
      if (versionNumber(entry.getVersion()) != wanted) continue;
      const QoString locale = entry.getLocale();
      if (locale.isEmpty() || locale == userLocale) {
        b = entry;
        break;
      }
      a = entry;
    }
  } else if (parts.version.isEmpty() && parts.locale.isEmpty()) {
    double best = 0;
    for (const QoString& text : installedNamed(parts.name)) {
      const Specifier entry(text.c_str(), false);
      if (entry.isEmpty() || entry.getName() != parts.name) continue;
      const double v = versionNumber(entry.getVersion());
      if (best <= v && v < 99) {
        best = v;
        if (entry.getLocale() == userLocale) b = entry;
        else a = entry;
      }
    }
  }
  if (!a.isEmpty() && !b.isEmpty() && versionNumber(a.getVersion()) > versionNumber(b.getVersion())) b = Specifier();
  if (!b.isEmpty()) *this = b;
  else if (!a.isEmpty()) *this = a;
  else return;
  if (!parts.instance.isEmpty() && getInstance() != parts.instance) setInstance(parts.instance.c_str());
  if (!isEmpty() && !parts.group.isEmpty()) setGroup(parts.group.c_str());
}

QoString Specifier::findPreferredApp(const char* name) {
  VortelTalkContext* context = VortelTalkContext::get();
  if (context == nullptr) return QoString();
  const Specifier own(context->getName().c_str(), false);
  ConnectorRef connector = getConnector();
  if (own.isEmpty() || connector == nullptr) return QoString();
  const QoString group = connector->groupForSpecifier(own.c_str(), nullptr);
  if (group.isEmpty()) return QoString();
  return connector->resolveGroupRequest(own.c_str(), name, group.c_str());
}

QoString Specifier::getPreferredApp(const char* target, const char* group) const {
  ConnectorRef connector = getConnector();
  if (VortelTalkContext::get() == nullptr || connector == nullptr) return QoString();
  QoString wanted(group != nullptr ? group : "");
  if (wanted.isEmpty()) wanted = connector->groupForSpecifier(c_str(), nullptr);
  if (!wanted.isEmpty()) {
    const QoString preferred = connector->resolveGroupRequest(c_str(), target, wanted.c_str());
    if (!preferred.isEmpty()) return preferred;
  }
  return QoString(target);
}

bool Specifier::isRunning() const {
  if (isEmpty()) return false;
  VortelTalkContext* context = isSetupRunning() ? nullptr : VortelTalkContext::get();
  QoString own;
  uint32_t serial = 0;
  if (context != nullptr) {
    own = context->getName();
    serial = context->nextSerialNumber();
  } else {
    own = "Unknown";
    own.appendDouble(getTimeMs());
  }
  if (*this == own) return true;
  if (getGroup().isEmpty()) {
    ConnectorRef connector = getConnector();
    if (connector != nullptr) {
      const uint32_t pid = connector->processId(c_str());
      if (pid != 0 && isProcessAlive(pid)) return true;
    }
    if (probe(own.c_str(), makeThreadEndpointName(c_str()).c_str(), "ping", serial)) return true;
  }
  return probe(own.c_str(), c_str(), "Quorvel", serial);
}

bool Specifier::probe(const char* ownName, const char* target, const char* kind, uint32_t serial) {
  if (target == nullptr || *target == '\0') return false;
  if (ownName != nullptr && std::strcmp(ownName, target) == 0) return true;
  lockProcessStream();
  InterAppStream* stream = getProcessStream();
  bool written = false;
  if (stream != nullptr && !stream->isNameFree(target)) {
    Message message;
    message.target = target;
    message.type = kind;
    message.serialNumber = serial;
    QoString sender(ownName);
    sender.append('#').append(kind);
    for (int i = 0; i < 10 && !stream->isNameFree(sender.c_str()); ++i) {
      sender = ownName;
      sender.append('_').appendNumber(makeRandomNumber()).append('#').append(kind);
    }
    message.sender = sender;
    QoString text;
    if (stream->isOpen() && message.toString(text)) {
      written = stream->write(target, text);
      // A reader whose queue is full is busy, not gone: while it owns its
      // name the target runs, whether or not the probe fitted in.
      if (!written) written = !stream->isNameFree(target);
    }
  }
  unlockProcessStream();
  return written;
}

bool Specifier::isBusy() const {
  if (isEmpty()) return false;
  QoString answer;
  VortelTalkUtils::echoRequest(answer, c_str(), true, "STATUS", makeRandomNumber(), 1, nullptr, nullptr);
  return answer == "BUSY";
}

QoString Specifier::getStatus() const { return VortelTalk::ping(c_str(), "STATUS", 2); }

bool Specifier::isInstalled() const { return !isEmpty() && !getAppPath(c_str()).isEmpty(); }

QoString Specifier::getAppPath(const char* caller) const {
  ConnectorRef connector = getConnector();
  if (connector == nullptr) return QoString();
  return connector->path(c_str(), caller);
}

QoString Specifier::getAppGroup(QoString* groupVersion) const {
  ConnectorRef connector = getConnector();
  if (VortelTalkContext::get() == nullptr || connector == nullptr) return QoString();
  return connector->groupForSpecifier(c_str(), groupVersion);
}

bool Specifier::findVersion(const QoString& name, const char* requested, QoString& version, QoString& locale) {
  const double r = requested != nullptr && *requested != '\0' ? std::atof(requested) : 0;
  const QoString wanted = locale.isEmpty() ? getUserLocale() : locale;
  double best = 0;
  bool found = false;
  const int count = VortelTalk::getAppCount();
  for (int i = 0; i < count; ++i) {
    const Specifier entry(VortelTalk::getAppSpecifier(i).c_str(), true);
    if (entry.isEmpty() || entry.getName() != name) continue;
    const QoString entryLocale = entry.getLocale();
    if (!entryLocale.isEmpty() && entryLocale != wanted) continue;
    const double v = versionNumber(entry.getVersion());
    if (v == r) {
      version = entry.getVersion();
      locale = entryLocale;
      return true;
    }
    if (r < 0 && best < v && v <= -r) {
      best = v;
      version = entry.getVersion();
      locale = entryLocale;
      found = true;
    }
  }
  if (!found) version = "";
  return found;
}

bool Specifier::selectVersion(const char* requested) {
  const Parts parts = parse(c_str());
  QoString version;
  QoString locale(parts.locale);
  if (!findVersion(parts.name, requested, version, locale)) return false;
  rebuild(parts.name, parts.instance, version, locale, parts.group);
  if (getLocale() != locale) return setLocale(locale.c_str());
  return true;
}

bool Specifier::findLocale(const QoString& name, const QoString& version, QoString& locale) {
  const QoString wanted = locale.isEmpty() ? getUserLocale() : locale;
  const int count = VortelTalk::getAppCount();
  for (int i = 0; i < count; ++i) {
    const Specifier entry(VortelTalk::getAppSpecifier(i).c_str(), true);
    if (entry.isEmpty() || entry.getName() != name || entry.getVersion() != version) continue;
    const QoString entryLocale = entry.getLocale();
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
  if (!findLocale(parts.name, parts.version, locale)) return false;
  rebuild(parts.name, parts.instance, parts.version, locale, parts.group);
  return true;
}

bool Specifier::registerApp(const char* path) const {
  ConnectorRef connector = getConnector();
  if (VortelTalkContext::get() == nullptr || connector == nullptr) return false;
  return connector->addApp(c_str(), path, 0, 0, false);
}

bool Specifier::unregisterApp(bool flag) const {
  ConnectorRef connector = getConnector();
  if (VortelTalkContext::get() == nullptr || connector == nullptr) return false;
  return connector->removeApp(c_str(), flag ? "1" : "");
}

}  // namespace QvObjects
