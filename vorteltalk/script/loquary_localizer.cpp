/*
 * Fills a dictionary path template and translates "$$$" texts from the file it names. setTemplate
 * fills the special-folder placeholders once and clears the cached dictionary. localize, under the
 * mutex, refreshes the running script's path. When the locale, information text or script has
 * changed, it rebuilds the path through makePath and reads the file through load, then looks the
 * key up. The dictionary, the locale and information it was loaded for, the script fields and
 * lastPath_ are shared state guarded by mutex_; makePath and load are called only from localize
 * while that lock is held.
 */
#include "vorteltalk/script/loquary_localizer.h"

namespace QvObjects {
namespace {

// A substituted text that could move the path out of its place.
bool leavesItsPlace(const RiRuru::String& part) {
  // Any separator, NUL or "..", wherever it appears, rejects the part: "en_us" passes, while
  // "../x" or "en/us" does not.
  return part.find(u'/') != RiRuru::String::npos || part.find(u'\\') != RiRuru::String::npos ||
         part.find(u'\0') != RiRuru::String::npos || part.find(RiRuru::String(u"..")) != RiRuru::String::npos;
}

RiRuru::String specialFolder(int which) {
  RiRuru::FileSpec folder;
  // A nonzero result from getSpecialDir means the folder is unknown, and the placeholder is then
  // replaced by an empty text.
  if (RiRuru::FileUtils::getSpecialDir(which, folder) != 0) return RiRuru::String();
  return folder.getAbsoluteURI();
}

}  // namespace

LoquaryLocalizer::LoquaryLocalizer(const RiRuru::String& pathTemplate) { setTemplate(pathTemplate); }

// Unregisters this object from RiRuru::Localizer as it is destroyed.
LoquaryLocalizer::~LoquaryLocalizer() { RiRuru::Localizer::remove(this); }

void LoquaryLocalizer::setTemplate(const RiRuru::String& pathTemplate) {
  RiRuru::String text = pathTemplate.isEmpty() ? RiRuru::String(kDefaultTemplate) : pathTemplate;
  const struct {
    const char16_t* placeholder;
    int folder;
  } folders[] = {{u"{USERDATA}", RiRuru::kSpecialFolderUserData},
                 {u"{ALLDATA}", RiRuru::kSpecialFolderAllUsersData},
                 {u"{STARTUP}", RiRuru::kSpecialFolderStartup},
                 {u"{PACKAGE}", RiRuru::kSpecialFolderPackage},
                 {u"{COMMONFILES}", RiRuru::kSpecialFolderCommonFiles}};
  for (const auto& f : folders) {
    if (text.find(RiRuru::String(f.placeholder)) != RiRuru::String::npos) {
      // Special folders come from the system, not from the locale or information text, so they go
      // in without the leavesItsPlace check.
      text.replaceAll(f.placeholder, specialFolder(f.folder));
    }
  }
  std::lock_guard guard(mutex_);
  template_ = text;
  // Only the script placeholders make the template depend on a running script; makePath then
  // builds no path until localize has seen a script file.
  scriptRelative_ = text.find(RiRuru::String(u"{FILEPATH}")) != RiRuru::String::npos ||
                    text.find(RiRuru::String(u"{FILENAME}")) != RiRuru::String::npos;
  // Clearing the loaded locale and information makes the next localize with a non-empty locale or
  // information text load again from the new template.
  dictionary_.clear();
  loadedLocale_.clear();
  loadedInformation_.clear();
}

bool LoquaryLocalizer::currentScriptFile(RiRuru::FileSpec& file) { return RiRuru::Callbacks::getScriptFile(file); }

RiRuru::String LoquaryLocalizer::lastDictionaryPath() {
  std::lock_guard guard(mutex_);
  return lastPath_;
}

RiRuru::String LoquaryLocalizer::makePath(const RiRuru::String& locale, const RiRuru::String& information) const {
  // Until a script has run, a script-relative template has no folder to
  // stand in.
  if (scriptRelative_ && scriptPath_.isEmpty()) return RiRuru::String();
  // For "en_us" the language is "en" and the region is "us"; a locale of three characters or
  // fewer, such as "en", gives an empty region.
  const RiRuru::String language = locale.left(2);
  const RiRuru::String region = locale.length() > 3 ? locale.mid(3) : RiRuru::String();
  const struct {
    const char16_t* placeholder;
    const RiRuru::String& value;
    bool checked;
  } parts[] = {
      {u"{FILEPATH}", scriptFolder_, false}, {u"{FILENAME}", scriptName_, false}, {u"{LANGUAGE}", language, true},
      {u"{REGION}", region, true},           {u"{LOCALE}", locale, true},         {u"{LOQUARYINFO}", information, true},
  };
  RiRuru::String path = template_;
  for (const auto& part : parts) {
    if (path.find(RiRuru::String(part.placeholder)) == RiRuru::String::npos) continue;
    // A part is checked only when its placeholder occurs, so a bad locale fails only templates
    // that use it; script folder and name come from the script's file and are not checked.
    if (part.checked && leavesItsPlace(part.value)) return RiRuru::String();
    path.replaceAll(part.placeholder, part.value);
  }
  return path;
}

bool LoquaryLocalizer::load(const RiRuru::FileSpec& spec) {
  RiRuru::File file;
  if (!file.open(spec)) return false;
  RiRuru::String line;
  while (file.readLine(line)) {
    line = line.trimmed();
    if (line.length() <= 2) continue;
    // A line wrapped in double quotes loses both quotes; the length check above guarantees at
    // least three characters here.
    if (line.at(0) == u'"' && line.at(line.length() - 1) == u'"') line = line.mid(1, line.length() - 2);
    RiRuru::String value = line;
    // split returns the text before the first '=' as the key and leaves the rest in value, so
    // "$$$/app/ok=Fine" maps "$$$/app/ok" to "Fine".
    const RiRuru::String key = value.split(u'=');
    dictionary_.set(key, value);
  }
  // A file without usable lines still counts as loaded.
  return true;
}

bool LoquaryLocalizer::localize(RiRuru::String& text, const RiRuru::String& locale, const RiRuru::String& information) {
  // Plain texts need no dictionary and count as handled.
  if (!text.startsWith(u"$$$")) return true;
  RiRuru::String rest = text;
  const RiRuru::String key = rest.split(u'=');

  std::lock_guard guard(mutex_);
  RiRuru::FileSpec script;
  // A template without script placeholders never asks for the script file; otherwise the script
  // fields are refreshed on each call, under the lock.
  const bool scriptKnown = scriptRelative_ && currentScriptFile(script) && !script.isEmpty();
  bool scriptChanged = false;
  if (scriptKnown) {
    scriptChanged = !(script.getAbsoluteURI() == scriptPath_);
    scriptPath_ = script.getAbsoluteURI();
    scriptName_ = script.getBaseName();
    scriptFolder_ = script.getParent().getAbsoluteURI();
  }
  // Reloading when only the script changes keeps one script's dictionary from answering for
  // another.
  if (!(locale == loadedLocale_) || !(information == loadedInformation_) || scriptChanged) {
    dictionary_.clear();
    loadedLocale_.clear();
    loadedInformation_.clear();
    lastPath_ = makePath(locale, information);
    if (!lastPath_.isEmpty()) {
      const RiRuru::FileSpec file(lastPath_);
      // Locale and information are remembered only after a successful load, so while the file is
      // missing each call with a non-empty locale looks for it again.
      if (file.isFile() && load(file)) {
        loadedLocale_ = locale;
        loadedInformation_ = information;
      }
    }
  }
  // Example: "$$$/app/ok=OK" with a dictionary line "$$$/app/ok=Fine" becomes "Fine"; without that
  // line it stays "$$$/app/ok=OK" and false reports it untranslated.
  if (const RiRuru::String* value = dictionary_.get(key)) {
    text = *value;
    return true;
  }
  return false;
}

}  // namespace QvObjects
