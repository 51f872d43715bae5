// Application specifiers from other processes and the registry. The input's
// lines are a specifier text, a part to set in it, and the installed
// applications' specifiers. Checked:
// - a text is taken (lower-cased) exactly when it is short enough and holds
//   only specifier characters;
// - the text rebuilt from a specifier's parts reads back as the same parts;
// - a part set reads back, and the other parts stay;
// - completing against the installed applications keeps the name, instance
//   and group, and takes the rest from an installed application.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/never_destroyed.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/specifier/specifier_services.h"

namespace {

using QvObjects::QoString;
using QvObjects::Specifier;

struct Parts {
  QoString name, instance, version, locale, group;
  bool operator==(const Parts& o) const {
    return name == o.name && instance == o.instance && version == o.version && locale == o.locale && group == o.group;
  }
};

Parts partsOf(const Specifier& s) {
  return {s.getName(), s.getInstance(), s.getVersion(), s.getLocale(), s.getGroup()};
}

std::vector<QoString>& installed() {
  static platform::NeverDestroyed<std::vector<QoString>> list;
  return *list;
}

class Installed : public QvObjects::InstalledApps {
 public:
  std::vector<QoString> specifiersNamed(const QoString& name) override {
    std::vector<QoString> out;
    for (const QoString& s : installed()) {
      if (Specifier(s.c_str(), false).getName() == name) out.push_back(s);
    }
    return out;
  }
  QoString groupForSpecifier(const char*, QoString*) override { return QoString(); }
  QoString resolveGroupRequest(const char*, const char*, const char*) override { return QoString(); }
  uint32_t processId(const char*) override { return 0; }
  QoString path(const char*, const char*) override { return QoString(); }
  int count() override { return static_cast<int>(installed().size()); }
  QoString specifierAt(int index) override { return installed()[static_cast<size_t>(index)]; }
  bool addApp(const char*, const char*, int, int, bool) override { return false; }
  bool removeApp(const char*, const char*) override { return false; }
};

bool prepared = [] {
  // The library is not started, so no other hook is installed: nothing runs
  // and nothing answers a probe, and completion goes by the installed list
  // alone.
  QvObjects::SpecifierServices& services = QvObjects::specifierServices();
  services.installedApps = []() -> std::unique_ptr<QvObjects::InstalledApps> { return std::make_unique<Installed>(); };
  return true;
}();

bool isSpecifierText(const std::string& text) {
  if (text.size() >= static_cast<size_t>(Specifier::kMaxLength)) return false;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    if (!std::islower(b) && !std::isdigit(b) && b != '.' && b != '_' && b != '-' && b != '#') return false;
  }
  return true;
}

std::string lower(const std::string& text) {
  std::string out;
  for (const char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void checkSetter(const Specifier& s, const std::string& part, int which) {
  Specifier t(s);
  const Parts before = partsOf(s);
  const bool taken = which == 0   ? t.setName(part.c_str())
                     : which == 1 ? t.setInstance(part.c_str())
                                  : t.setGroup(part.c_str());
  if (!taken) {
    if (t != s) std::abort();  // a refused part changes nothing
    return;
  }
  if (t.isEmpty()) return;  // too long to be a specifier
  Parts expected = before;
  (which == 0 ? expected.name : which == 1 ? expected.instance : expected.group) = QoString(lower(part).c_str());
  if (!(partsOf(t) == expected)) std::abort();
}

void checkResolve(const Specifier& s) {
  Specifier resolved(s);
  resolved.resolve(true);
  if (resolved == s) return;
  const Parts asked = partsOf(s);
  const Parts got = partsOf(resolved);
  if (got.name != asked.name) std::abort();
  if (!asked.instance.isEmpty() && got.instance != asked.instance) std::abort();
  if (!asked.group.isEmpty() && got.group != asked.group) std::abort();
  for (const QoString& text : installed()) {
    const Specifier entry(text.c_str(), false);
    const Parts e = partsOf(entry);
    if (e.name == got.name && e.version == got.version && e.locale == got.locale) return;
  }
  std::abort();  // completed from nothing installed
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)prepared;
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  lines.push_back(line);
  const std::string& text = lines[0];
  const std::string part = lines.size() > 1 ? std::string(lines[1].c_str()) : std::string();
  installed().clear();
  for (size_t i = 2; i < lines.size() && i < 66; ++i) installed().emplace_back(lines[i].c_str());

  // The specifier reads the text up to its first NUL.
  const std::string given(text.c_str());
  const Specifier s(given.c_str(), false);
  const bool valid = isSpecifierText(given);
  if (s.isEmpty() == (valid && !given.empty())) std::abort();
  if (valid && s != QoString(lower(given).c_str())) std::abort();

  // Rebuilt from its own parts, a specifier keeps them.
  Specifier rebuilt(s);
  rebuilt.setName(s.getName().c_str());
  if (!(partsOf(rebuilt) == partsOf(s))) std::abort();
  if (Specifier(rebuilt.c_str(), false) != rebuilt) std::abort();

  for (int which = 0; which < 3; ++which) checkSetter(s, part, which);
  checkResolve(s);
  return 0;
}
