/*
 * Finds, compiles and runs start-up scripts: the script files in the sub-folders of a folder below
 * a special folder, or single scripts named by a caller. ScriptFileFilter is handed to a folder
 * iteration and collects matching entries in listing order. loadStartupScripts compiles "Library"
 * first and then each other sub-folder through compileScriptFolder, and all of these calls share
 * one names table, so a file name compiled from an earlier folder is skipped in later ones.
 * compileScripts registers the script classes before compiling either one file or the whole tree,
 * and runScripts compiles into a fresh container and then executes it under the run time limit.
 */
#include "vorteltalk/script/startup_scripts.h"

#include <memory>

#include "scripting/riruru_base.h"
#include "vorteltalk/endpoint/vorteltalk.h"

namespace QvObjects {

namespace {

constexpr char16_t kStartupFolder[] = u"Zerin/Startup Scripts QX4";
constexpr char16_t kLibraryFolder[] = u"Library";
// Handed to execute as its time limit in milliseconds, so a run is given 10 seconds.
constexpr int kRunTimeLimitMs = 10000;

}  // namespace

bool ScriptFileFilter::filter(const RiRuru::FileSpec& entry) {
  const RiRuru::String name = entry.getName();
  const uint32_t attributes = entry.getAttributes();
  // Every branch returns true, so the choice is made only by what is pushed into entries_; hidden
  // entries such as ".git" are dropped here in both modes.
  if (name.isEmpty() || name.startsWith(u".") || (attributes & RiRuru::kAttrSpecial) != 0) return true;
  if (mode_ == Mode::Folders) {
    if ((attributes & RiRuru::kAttrFolder) != 0) entries_.push_back(entry);
    return true;
  }
  const RiRuru::String extension = entry.getExtension();
  // Files are taken only with one of the two script extensions, so a file "notes.txt" in a script
  // folder is never compiled.
  if ((attributes & RiRuru::kAttrFile) != 0 && (extension == u"qvs" || extension == u"qvsbin")) {
    entries_.push_back(entry);
  }
  return true;
}

RiRuru::FileSpec startupScriptsFolder(int specialFolder) {
  RiRuru::FileSpec base;
  // A special folder that cannot be found yields an empty FileSpec, which callers test with
  // isEmpty before using it.
  if (RiRuru::FileUtils::getSpecialDir(specialFolder, base) != RiRuru::kErrNone) return RiRuru::FileSpec();
  return RiRuru::FileSpec(base, kStartupFolder);
}

bool isPlainScriptName(const RiRuru::String& name) {
  // Any "..", even inside a name such as "a..b", is refused, and so is an empty name.
  if (name.isEmpty() || name.find(u"..") != RiRuru::String::npos) return false;
  for (size_t i = 0; i < name.length(); ++i) {
    const char16_t c = name.at(i);
    if (c == u'/' || c == u'\\' || c == u':' || c == u'\0') return false;
  }
  return true;
}

int loadAppScript(const RiRuru::String& name, QvScript::Engine* engine) {
  // A name from a script must not lead out of the start-up scripts folder.
  if (!isPlainScriptName(name)) return RiRuru::kErrBadArgument;
  // When the folder is missing or neither file exists, nothing is compiled and the empty container
  // is still executed.
  QvScript::ScriptContainer container(true);
  const RiRuru::FileSpec folder = startupScriptsFolder(RiRuru::kSpecialFolderCommonFiles);
  if (!folder.isEmpty() && folder.isFolder()) {
    const RiRuru::FileSpec source(folder, name + u".qvs");
    const RiRuru::FileSpec compiled(folder, name + u".qvsbin");
    // The ".qvs" source wins when both files exist; the ".qvsbin" file is used only without it.
    if (source.isFile()) {
      container.compile(source, false, nullptr);
    } else if (compiled.isFile()) {
      container.compile(compiled, false, nullptr);
    }
  }
  // The compile codes are not looked at; the caller gets execute's code.
  return container.execute(engine, kRunTimeLimitMs);
}

int compileScriptFolder(const RiRuru::FileSpec& folder, QvScript::ScriptContainer* container, RiRuru::HashTable& names,
                        RiRuru::FileFilter* filter) {
  // A missing folder is not an error, which lets "Library" be absent.
  if (folder.isEmpty() || !folder.isFolder()) return RiRuru::kErrNone;
  ScriptFileFilter files(ScriptFileFilter::Mode::Files);
  RiRuru::Folder(folder).iterate(files);
  int code = RiRuru::kErrNone;
  for (const RiRuru::FileSpec& file : files.entries()) {
    // The break is tested at the top of the next turn, so the file that failed still has its name
    // entered below before the loop stops.
    if (code != RiRuru::kErrNone) break;
    const RiRuru::String name = file.getName();
    // Only names not seen in this or an earlier folder are compiled; the name is entered either
    // way.
    if (!names.contains(name)) code = container->compile(file, false, filter);
    names.set(name, name);
  }
  return code;
}

int loadStartupScripts(int specialFolder, QvScript::ScriptContainer* container, RiRuru::FileFilter* filter) {
  const RiRuru::FileSpec root = startupScriptsFolder(specialFolder);
  if (root.isEmpty()) return RiRuru::kErrNone;
  RiRuru::HashTable names;
  // "Library" is compiled before root is checked to be a folder, since compileScriptFolder returns
  // 0 for a missing folder.
  int code = compileScriptFolder(RiRuru::FileSpec(root, kLibraryFolder), container, names, filter);
  if (code != RiRuru::kErrNone || !root.isFolder()) return code;
  ScriptFileFilter folders(ScriptFileFilter::Mode::Folders);
  RiRuru::Folder(root).iterate(folders);
  for (const RiRuru::FileSpec& folder : folders.entries()) {
    // Already compiled first, so it is skipped in the sub-folder pass.
    if (folder.getName() == kLibraryFolder) continue;
    code = compileScriptFolder(folder, container, names, filter);
    if (code != RiRuru::kErrNone) break;
  }
  return code;
}

int VortelTalk::compileScripts(const RiRuru::String& specifier, QvScript::ScriptContainer* container,
                               const RiRuru::FileSpec* file, RiRuru::FileFilter* filter) {
  // Runs before the null check, so the classes are registered even when container is null; its
  // result is not used.
  registerScriptClasses(specifier, false);
  if (container == nullptr) return RiRuru::kErrBadArgument;
  if (file == nullptr) return loadStartupScripts(RiRuru::kSpecialFolderCommonFiles, container, filter);
  // A file that does not exist is not an error and returns 0 with nothing compiled.
  return file->exists() ? container->compile(*file, false, filter) : RiRuru::kErrNone;
}

int VortelTalk::runScripts(const RiRuru::String& specifier, QvScript::Engine* engine, const RiRuru::FileSpec* file,
                           RiRuru::FileFilter* filter) {
  QvScript::ScriptContainer container(true);
  // Whatever compiled is executed; compileScripts' code is not returned.
  compileScripts(specifier, &container, file, filter);
  return container.execute(engine, kRunTimeLimitMs);
}

}  // namespace QvObjects
