// An application specifier: name ["_" instance] ["-" version] ["-" locale]
// ["#" group], lower case, under 256 characters. Names endpoints and
// mailslots; a partial specifier is completed against the installed
// applications.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// Known to the library's users as Specifier.
class Specifier : public QoString {
 public:
  static constexpr int kMaxLength = 256;

  Specifier();
  // A null text, a text of 256 or more characters, or one with a character
  // no specifier holds gives an empty specifier. Otherwise the text is
  // lower-cased and, with resolve, completed.
  explicit Specifier(const char* text, bool resolve = true);
  Specifier(const Specifier& other);
  Specifier& operator=(const Specifier& other);
  ~Specifier() override;

  QoString getName() const;
  QoString getInstance() const;
  QoString getVersion() const;
  QoString getLocale() const;
  QoString getGroup() const;
  // Setters rebuild the text; an empty part removes it. A part with a
  // character that does not belong in it changes nothing and gives false.
  bool setName(const char* name);
  bool setInstance(const char* instance);
  bool setGroup(const char* group);

  // Completes the text against the installed applications.
  void resolve(bool useGroupPreference = true);

  bool isRunning() const;
  // Writes a probe message of the kind to the target; true when written, or
  // when it did not fit because the target's reader, which owns the name, is
  // behind with its queue.
  static bool probe(const char* ownName, const char* target, const char* kind, uint32_t serial);
  bool isBusy() const;
  QoString getStatus() const;
  bool isInstalled() const;
  QoString getAppPath(const char* caller) const;
  QoString getAppGroup(QoString* groupVersion) const;
  QoString getPreferredApp(const char* target, const char* group) const;
  bool selectVersion(const char* version);
  bool setLocale(const char* locale);
  bool registerApp(const char* path) const;
  bool unregisterApp(bool flag) const;

  // True when every byte is one a specifier may hold: lower-case letters,
  // digits, ".", "_", "-" and "#".
  static bool isValidText(const char* text);

 private:
  // Writes the text from its parts.
  void rebuild(const QoString& name, const QoString& instance, const QoString& version, const QoString& locale,
               const QoString& group);
  static QoString findPreferredApp(const char* name);
  static bool findVersion(const QoString& name, const char* requested, QoString& version, QoString& locale);
  static bool findLocale(const QoString& name, const QoString& version, QoString& locale);
};

// Version numbers compare as atof of their text.
double versionNumber(const QoString& version);

// The name of an application's background-thread endpoint: its specifier
// with the group "thread"; empty for a text that is no specifier.
QoString makeThreadEndpointName(const char* specifier);

}  // namespace QvObjects
