// Start-up scripts: the scripts below "Zerin/Startup Scripts QX4" in a
// special folder, compiled sub-folder by sub-folder ("Library" first), and
// single scripts that VortelTalk.loadAppScript runs by name.
#pragma once

#include <vector>

#include "scripting/engine.h"
#include "scripting/file_spec.h"
#include "scripting/hash_table.h"
#include "scripting/script_container.h"

namespace QvObjects {

// Takes script files (".qvs", ".qvsbin") or folders from a listing; names
// that are empty or begin with "." and special entries are left out.
class ScriptFileFilter : public RiRuru::FileFilter {
 public:
  enum class Mode { Files, Folders };
  explicit ScriptFileFilter(Mode mode) : RiRuru::FileFilter(u"*"), mode_(mode) {}

  bool filter(const RiRuru::FileSpec& entry) override;
  const std::vector<RiRuru::FileSpec>& entries() const { return entries_; }

 private:
  Mode mode_;
  std::vector<RiRuru::FileSpec> entries_;
};

// The start-up scripts folder below a special folder of the script library.
RiRuru::FileSpec startupScriptsFolder(int specialFolder);

// A name loadAppScript takes: a plain file name, with no separator, drive,
// ".." or NUL, so that it stays inside the start-up scripts folder.
bool isPlainScriptName(const RiRuru::String& name);

// Compiles name.qvs (else name.qvsbin) from the start-up scripts folder and
// runs it in the engine; its code, or 19 for a name that is not plain.
int loadAppScript(const RiRuru::String& name, QvScript::Engine* engine);

// Compiles the start-up scripts below the special folder: "Library", then
// the other sub-folders in listing order; a script name is compiled once.
// 0, or the first compile error's code.
int loadStartupScripts(int specialFolder, QvScript::ScriptContainer* container, RiRuru::FileFilter* filter);

// Compiles the script files of one folder whose names are not in names yet,
// entering every name; stops at the first error. The last compile's code.
int compileScriptFolder(const RiRuru::FileSpec& folder, QvScript::ScriptContainer* container, RiRuru::HashTable& names,
                        RiRuru::FileFilter* filter);

}  // namespace QvObjects
