// Start-up scripts: the walk over the start-up scripts folder, the file
// filter, and scripts run by name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "scripting/script_container.h"
#include "vorteltalk/script/script_fixture.h"
#include "vorteltalk/script/startup_scripts.h"

namespace {

namespace fs = std::filesystem;
using vtscripttest::u16;
using vtscripttest::VortelTalk;

// Scripts are written under the start-up scripts folder, and each one pushes its relative path
// onto the script array order, so a test reads order to see which scripts ran and in what
// sequence.
class StartupScriptsTest : public vtscripttest::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // The same argument 8 is given to loadStartupScripts in walk, so the files written under root_
    // are the ones the walk finds.
    root_ = QvObjects::startupScriptsFolder(8).getNativePath();
    fs::create_directories(root_);
    run("var order = [];");
  }

  // A script that records its name when it runs.
  void script(const std::string& relative, const std::string& text = "") {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    // Empty text means the default recording script, so this helper cannot write an empty file.
    std::ofstream(path) << (text.empty() ? "order.push('" + relative + "');" : text);
  }
  void compiled(const std::string& relative) {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(QvScript::ScriptContainer::writeCompiled(RiRuru::FileSpec(u16(path.string())),
                                                         u16("order.push('" + relative + "');")));
  }
  // Runs the start-up scripts; their compile result.
  int walk() {
    // The returned code comes only from loading; the container still runs whatever it compiled
    // before a failure, which is how CompileErrorStopsTheWalk sees a.qvs run.
    QvScript::ScriptContainer container(true);
    const int code = QvObjects::loadStartupScripts(8, &container, nullptr);
    container.execute(engine_, 10000);
    return code;
  }

  std::string root_;
};

TEST_F(StartupScriptsTest, LibraryFirstAndEachNameOnce) {
  script("Alpha/x.qvs");
  script("Alpha/y.qvs");
  script("Library/x.qvs");
  compiled("Library/w.qvsbin");
  // Alpha/y.qvs has already taken the name y, and Library/x.qvs has already taken x, so only the
  // first script with each name runs.
  script("Zeta/y.qvs");  // Alpha came first
  script("Zeta/w.qvs");  // another extension: another name
  script("Zeta/z.qvs");
  script("top.qvs");  // directly in the folder: never
  EXPECT_EQ(walk(), 0);
  // Library runs first, then the other folders in name order. Files run in name order within a
  // folder, compiled ones included.
  EXPECT_EQ(run("order.join(',')"), "Library/w.qvsbin,Library/x.qvs,Alpha/y.qvs,Zeta/w.qvs,Zeta/z.qvs");
}

TEST_F(StartupScriptsTest, FilterTakesScriptFilesOnly) {
  script("Library/.hidden.qvs");
  script("Library/a.js");
  script("Library/notes.txt");
  script("Library/ok.qvs");
  script(".private/p.qvs");
  script("Other/folder.qvs/inner.qvs");
  // A FIFO with a script extension must be skipped as a non-regular file; opening it would block
  // the walk.
  ASSERT_EQ(mkfifo((root_ + "/Library/pipe.qvs").c_str(), 0600), 0);
  EXPECT_EQ(walk(), 0);
  EXPECT_EQ(run("order.join(',')"), "Library/ok.qvs");
}

TEST_F(StartupScriptsTest, CompileErrorStopsTheWalk) {
  script("Library/a.qvs");
  // A damaged compiled file ends the walk. Scripts after it in Library, and the whole Other
  // folder, are never compiled.
  std::ofstream(fs::path(root_) / "Library/b.qvsbin") << "QVSB damaged";
  script("Library/c.qvs");
  script("Other/d.qvs");
  EXPECT_EQ(walk(), QvScript::kErrBadCompiledScript);
  EXPECT_EQ(run("order.join(',')"), "Library/a.qvs");
}

TEST_F(StartupScriptsTest, MissingFoldersCompileNothing) {
  fs::remove_all(root_);
  // Both a missing root and a root with only an empty subfolder give 0.
  EXPECT_EQ(walk(), 0);
  fs::create_directories(root_ + "/Other");
  EXPECT_EQ(walk(), 0);
  EXPECT_EQ(run("order.length"), "0");
}

TEST_F(StartupScriptsTest, LoadAppScriptByName) {
  compiled("onlycompiled.qvsbin");
  script("both.qvs");
  compiled("both.qvsbin");
  EXPECT_EQ(QvObjects::loadAppScript(u"onlycompiled", engine_), 0);
  EXPECT_EQ(QvObjects::loadAppScript(u"both", engine_), 0);
  EXPECT_EQ(QvObjects::loadAppScript(u"absent", engine_), 0);
  // With both forms present the .qvs source wins, and an absent name is not an error.
  EXPECT_EQ(run("order.join(',')"), "onlycompiled.qvsbin,both.qvs");
  // From a script: the script's own result code.
  script("fails.qvs", "throw Object.assign(new Error('x'), {code: 44});");
  // The script call returns the thrown error's own code, 44, not a generic failure.
  EXPECT_EQ(run("VortelTalk.loadAppScript('both') + ',' + VortelTalk.loadAppScript('fails')"), "0,44");
}

TEST_F(StartupScriptsTest, LoadAppScriptTakesPlainNamesOnly) {
  // Scripts outside the start-up scripts folder that a path could reach.
  std::ofstream(fs::path(root_).parent_path() / "outside.qvs") << "order.push('outside');";
  fs::create_directories(root_ + "/sub");
  script("sub/inner.qvs");
  script("a..b.qvs");
  // The name a..b is rejected even though a..b.qvs exists, so any ".." is refused and not only a
  // path step.
  const char* const names[] = {"../outside", "..", "sub/inner", "sub\\inner", "C:outside", "/etc/passwd", "", "a..b"};
  for (const char* name : names) {
    EXPECT_EQ(QvObjects::loadAppScript(u16(name), engine_), RiRuru::kErrBadArgument) << name;
  }
  // The explicit length 9 keeps the characters after the NUL inside the string.
  const RiRuru::String withNul(u"sub\0inner", 9);
  EXPECT_EQ(QvObjects::loadAppScript(withNul, engine_), RiRuru::kErrBadArgument);
  EXPECT_EQ(run("VortelTalk.loadAppScript('../outside')"), "19");
  EXPECT_EQ(run("order.length"), "0");
}

TEST_F(StartupScriptsTest, CompileAndRunScriptsEntries) {
  script("Library/lib.qvs");
  const std::string single = (fs::path(root_) / "single.qvs").string();
  script("single.qvs");
  const RiRuru::FileSpec file(u16(single));
  // A given file runs alone, even from the folder's top level; with nullptr the folder walk runs,
  // and that walk skips single.qvs.
  EXPECT_EQ(VortelTalk::runScripts(u"tqllauncher-7.0", engine_, &file, nullptr), 0);
  EXPECT_EQ(VortelTalk::runScripts(u"tqllauncher-7.0", engine_, nullptr, nullptr), 0);
  EXPECT_EQ(run("order.join(',')"), "single.qvs,Library/lib.qvs");
  QvScript::ScriptContainer container(true);
  const RiRuru::FileSpec missing(u16(root_ + "/missing.qvs"));
  // A missing file is not an error and adds nothing to the container.
  EXPECT_EQ(VortelTalk::compileScripts(u"tqllauncher-7.0", &container, &missing, nullptr), 0);
  EXPECT_EQ(container.count(), 0u);
}

}  // namespace
