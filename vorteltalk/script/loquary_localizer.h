// Translates the "$$$/group/key=default" texts of scripts from small
// dictionary files that lie next to the running script. The message class
// object pushes one onto the script library's localiser stack while it
// lives.
//
// A dictionary file holds lines "$$$/group/key=text" (a line may be
// enclosed in double quotes; lines of two characters or fewer are skipped;
// a later line of the same key wins). Its path comes from a template whose
// placeholders are filled when the template is set ({USERDATA}, {ALLDATA},
// {STARTUP}, {PACKAGE}, {COMMONFILES}: the special folders) and at each
// load ({FILEPATH}, {FILENAME}: the running script's folder and name
// without extension; {LANGUAGE}, {REGION}, {LOCALE}: the locale's first
// two characters, the rest from its fourth, the whole; {LOQUARYINFO}: the
// information text). A locale or information text that holds a path
// separator, "..", or NUL makes no path, so the text stays untranslated.
#pragma once

#include <mutex>

#include "scripting/file_spec.h"
#include "scripting/hash_table.h"
#include "scripting/localizer.h"
#include "scripting/riruru_string.h"

namespace QvObjects {

class LoquaryLocalizer : public RiRuru::Localizer {
 public:
  static constexpr const char16_t* kDefaultTemplate = u"{FILEPATH}/{FILENAME}/{FILENAME}_{LOCALE}.dat";

  explicit LoquaryLocalizer(const RiRuru::String& pathTemplate = RiRuru::String());
  ~LoquaryLocalizer() override;

  // An empty template means the default. Forgets the loaded dictionary.
  void setTemplate(const RiRuru::String& pathTemplate);
  const RiRuru::String& getTemplate() const { return template_; }

  // A text that does not begin with "$$$" is left alone (true). Otherwise
  // the text becomes the dictionary's value for the part before its first
  // "=" (true), or stays as it is (false).
  bool localize(RiRuru::String& text, const RiRuru::String& locale, const RiRuru::String& information) override;

  // The path of the dictionary last looked for (empty when none was).
  RiRuru::String lastDictionaryPath();

 protected:
  // The file of the running script; false when none runs.
  virtual bool currentScriptFile(RiRuru::FileSpec& file);

 private:
  // The dictionary path for locale and information, or empty when a part
  // would leave its place in the path.
  RiRuru::String makePath(const RiRuru::String& locale, const RiRuru::String& information) const;
  bool load(const RiRuru::FileSpec& file);

  std::mutex mutex_;
  RiRuru::String template_;
  bool scriptRelative_ = false;
  RiRuru::String loadedLocale_;
  RiRuru::String loadedInformation_;
  RiRuru::String scriptPath_;
  RiRuru::String scriptFolder_;
  RiRuru::String scriptName_;
  RiRuru::String lastPath_;
  RiRuru::HashTable dictionary_;
};

}  // namespace QvObjects
