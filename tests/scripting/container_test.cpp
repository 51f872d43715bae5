// Script files and folders, special folders, and script containers with the
// text and the compiled form.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "scripting/file_spec.h"
#include "scripting/script_container.h"
#include "support/little_endian.h"
#include "support/temp_world.h"
#include "tests/scripting/scripting_test_support.h"

namespace {

namespace fs = std::filesystem;
using scriptingtest::EngineHolder;
using scriptingtest::u16;
using scriptingtest::u8;

// Creates any missing parent folders first, so a test can write "list/sub/x.qvs" into a fresh
// temporary world in one call; the stream is opened in binary mode so byte-order marks and "\r\n"
// reach the file unchanged.
void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file as raw bytes; a missing file gives an empty string rather than an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own temporary world, and every path and FileSpec is built under its root, so
// tests never see each other's files.
class ScriptFiles : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return world_.root() + "/" + name; }
  // The FileSpec is built from the UTF-16 form of the full path under the world's root.
  RiRuru::FileSpec spec(const std::string& name) const { return RiRuru::FileSpec(u16(path(name))); }
  testsupport::TempWorld world_;
};

TEST_F(ScriptFiles, NamesOfASpec) {
  const struct {
    const char* path;
    const char* name;
    const char* base;
    const char* extension;
  } cases[] = {
      {"/a/run.qvs", "run.qvs", "run", "qvs"},
      {"/a/b.c.qvsbin", "b.c.qvsbin", "b.c", "qvsbin"},
      {"/a/.hidden.qvs", ".hidden.qvs", ".hidden", "qvs"},
      {"/a/.qvsbin", ".qvsbin", ".qvsbin", ""},
      {"/a/noext", "noext", "noext", ""},
      {"file:///a/x/../y.qvs", "y.qvs", "y", "qvs"},
  };
  // A leading dot does not start an extension: ".qvsbin" has the whole name as its base and an
  // empty extension, while ".hidden.qvs" splits at the last dot. "b.c.qvsbin" also splits at the
  // last dot, giving base "b.c".
  for (const auto& c : cases) {
    const RiRuru::FileSpec file(u16(c.path));
    EXPECT_EQ(u8(file.getName()), c.name) << c.path;
    EXPECT_EQ(u8(file.getBaseName()), c.base) << c.path;
    EXPECT_EQ(u8(file.getExtension()), c.extension) << c.path;
  }
  EXPECT_EQ(u8(RiRuru::FileSpec(u"file:///a/x/../y.qvs").getAbsoluteURI()), "/a/y.qvs");
  EXPECT_EQ(u8(RiRuru::FileSpec(u"/a/b/c").getParent().getPath()), "/a/b");
  EXPECT_EQ(u8(RiRuru::FileSpec(RiRuru::FileSpec(u"/a"), u"b").getPath()), "/a/b");
}

TEST_F(ScriptFiles, AttributesOfEntries) {
  writeFile(path("f/file.qvs"), "1");
  // Attributes are bit flags: a file is exists plus file, a folder is exists plus folder, and a
  // missing entry is 0 with no bits set.
  EXPECT_EQ(spec("f/file.qvs").getAttributes(), RiRuru::kAttrExists | RiRuru::kAttrFile);
  EXPECT_EQ(spec("f").getAttributes(), RiRuru::kAttrExists | RiRuru::kAttrFolder);
  EXPECT_EQ(spec("f/none").getAttributes(), 0u);
  // A default-built FileSpec names nothing and does not exist.
  EXPECT_FALSE(RiRuru::FileSpec().exists());
}

TEST_F(ScriptFiles, SpecialFoldersArePlacesOfThePlatform) {
  const struct {
    int id;
    std::string place;
  } cases[] = {
      {1, platform::paths::executableFolder()},    {2, platform::paths::programFilesFolder()},
      {6, platform::paths::commonAppDataFolder()}, {7, platform::paths::userAppDataFolder()},
      {8, platform::paths::commonFilesFolder()},
  };
  // Each id listed here must give 0 and the platform's folder for it; the expected path is
  // lexically normalised because getNativePath returns a normalised form.
  for (const auto& c : cases) {
    RiRuru::FileSpec folder;
    ASSERT_EQ(RiRuru::FileUtils::getSpecialDir(c.id, folder), 0) << c.id;
    EXPECT_EQ(folder.getNativePath(), fs::path(c.place).lexically_normal().string()) << c.id;
  }
  RiRuru::FileSpec folder;
  EXPECT_EQ(RiRuru::FileUtils::getSpecialDir(8, folder), 0);
  EXPECT_EQ(folder.getNativePath().rfind(world_.root() + "/machine/", 0), 0u);  // moved by the world's root
  // An id with no entry in the table fails with kErrNotFound.
  EXPECT_EQ(RiRuru::FileUtils::getSpecialDir(3, folder), RiRuru::kErrNotFound);
}

TEST_F(ScriptFiles, FolderListsInNameOrderThroughTheFilter) {
  // The names are written out of order and one sits in a subfolder, so the test shows both the
  // sorting and that iteration does not descend.
  for (const char* name : {"b.qvs", "a.qvs", "c.js", "sub/x.qvs"}) writeFile(path("list/") + name, "1");
  // filter is called once for each entry that passes the pattern, and its return value decides
  // whether iteration goes on. It records the name and returns false once limit names are held.
  // With limit 1, the first call pushes one name, 1 < 1 is false, and iteration stops.
  class Collect : public RiRuru::FileFilter {
   public:
    using FileFilter::FileFilter;
    bool filter(const RiRuru::FileSpec& entry) override {
      names.push_back(u8(entry.getName()));
      return names.size() < limit;
    }
    std::vector<std::string> names;
    size_t limit = 100;
  };
  Collect all;
  EXPECT_EQ(RiRuru::Folder(spec("list")).iterate(all), 0);
  // Entries come in name order whatever order they were written in, and the subfolder "sub" is
  // listed as an entry while its own "x.qvs" is not.
  EXPECT_EQ(all.names, (std::vector<std::string>{"a.qvs", "b.qvs", "c.js", "sub"}));
  // With a pattern, filter only ever sees matching names, so "c.js" and "sub" never reach it.
  Collect scripts(u"*.qvs");
  RiRuru::Folder(spec("list")).iterate(scripts);
  EXPECT_EQ(scripts.names, (std::vector<std::string>{"a.qvs", "b.qvs"}));
  Collect first;
  first.limit = 1;
  RiRuru::Folder(spec("list")).iterate(first);
  EXPECT_EQ(first.names.size(), 1u);
  // Iterating a folder that does not exist fails with kErrNotFound.
  EXPECT_EQ(RiRuru::Folder(spec("none")).iterate(all), RiRuru::kErrNotFound);
}

TEST_F(ScriptFiles, FileReadsLinesOfUtf8) {
  // The file starts with a UTF-8 byte-order mark, mixes "\r\n" and "\n" endings, has an empty
  // line, and ends without a newline on a line holding a two-byte character.
  writeFile(path("lines.txt"),
            "\xEF\xBB\xBF"
            "first\r\nsecond\n\nl\xC3\xA4st");
  RiRuru::File file;
  ASSERT_TRUE(file.open(spec("lines.txt")));
  std::vector<std::string> lines;
  RiRuru::String line;
  while (file.readLine(line)) lines.push_back(u8(line));
  // The mark is dropped, both line endings are removed, the empty line is kept, and the last line
  // is returned even without a newline.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "l\xC3\xA4st"}));
  EXPECT_FALSE(RiRuru::File().open(spec("missing.txt")));
  // An empty spec cannot be opened, just as a missing file cannot.
  EXPECT_FALSE(RiRuru::File().open(spec("")));
}

TEST_F(ScriptFiles, ContainerRunsScriptsInOrderAndKnowsTheirFiles) {
  writeFile(path("s/one.qvs"), "var order = ['one'];");
  writeFile(path("s/two.qvs"),
            "\xEF\xBB\xBF"
            "order.push('two'); order.join()");
  EngineHolder engine;
  QvScript::ScriptContainer container(true);
  // The second argument is whether to descend into subfolders and the third is an optional filter;
  // for a single file neither matters.
  EXPECT_EQ(container.compile(spec("s/one.qvs"), false, nullptr), 0);
  EXPECT_EQ(container.compile(spec("s/two.qvs")), 0);
  // A missing file fails with kErrNotFound and adds nothing, so the count stays at the two scripts
  // that compiled.
  EXPECT_EQ(container.compile(spec("s/three.qvs")), RiRuru::kErrNotFound);
  EXPECT_EQ(container.count(), 2u);
  RiRuru::Variant result;
  EXPECT_EQ(container.execute(engine.get(), 10000, &result), 0);
  // Scripts run in the order they were compiled and share the engine's globals: "one" declares
  // order, "two" appends to it even though its file starts with a byte-order mark, and the result
  // is the value of the last script.
  EXPECT_EQ(u8(result.toString()), "one,two");
  // The running script's file is known while it runs, not afterwards.
  class FileProbe : public RiRuru::LiveComponent {
   public:
    // The property manager is given the member table; one method named "scriptFile" with id 1,
    // ended by a null entry.
    FileProbe() : LiveComponent(u"FileProbe") { setPropertyManager(&manager_); }
    // The id is not checked because the table has only one method. The result is the path of the
    // script file the engine is running at the moment of the call, or null if getScriptFile finds
    // none.
    int call(int32_t, const RiRuru::Array&, RiRuru::Variant& result) override {
      RiRuru::FileSpec file;
      result = RiRuru::Callbacks::getScriptFile(file) ? RiRuru::Variant(file.getPath()) : RiRuru::Variant::null();
      return 0;
    }

   private:
    const RiRuru::PropertyEntry table_[2] = {{"scriptFile", 1, RiRuru::kPropMethod, "string"},
                                             {nullptr, 0, 0, nullptr}};
    // Declared after table_ so that table_ is already built when the manager is given it.
    RiRuru::LivePropertyManager manager_{table_};
  };
  auto* probe = new FileProbe;
  engine->getLiveObjectAPI()->getGlobalObject()->addComponent(probe);
  // Dropped right after addComponent: the global object keeps the component alive for as long as
  // the engine lives.
  probe->release();
  writeFile(path("s/where.qvs"), "scriptFile()");
  QvScript::ScriptContainer where;
  ASSERT_EQ(where.compile(spec("s/where.qvs")), 0);
  EXPECT_EQ(where.execute(engine.get(), 10000, &result), 0);
  EXPECT_EQ(u8(result.toString()), path("s/where.qvs"));
  // Text evaluated straight through the engine has no script file, so the same call gives null.
  EXPECT_EQ(engine.run("scriptFile()"), "null");
}

TEST_F(ScriptFiles, ContainerStopsAtTheFirstFailureAndKeepsItsMessage) {
  EngineHolder engine;
  QvScript::ScriptContainer container;
  container.addScript(u"var ran = 1;");
  container.addScript(u"throw new Error('broken')");
  container.addScript(u"ran = 3;");
  // The second script throws, so execute returns kErrScript and the third script never runs.
  EXPECT_EQ(container.execute(engine.get(), 10000), QvScript::kErrScript);
  EXPECT_EQ(u8(QvScript::ScriptContainer::errorMessage(engine.get())), "Error: broken");
  // ran is 1, not 3, which proves the script after the failing one was skipped.
  EXPECT_EQ(engine.run("ran"), "1");
  // A null engine is rejected with kErrBadArgument before any script runs.
  EXPECT_EQ(container.execute(nullptr, 10000), RiRuru::kErrBadArgument);
  // An empty container executes nothing and succeeds.
  EXPECT_EQ(QvScript::ScriptContainer().execute(engine.get(), 10000), 0);
}

TEST_F(ScriptFiles, ContainerTimeLimitCoversAllItsScripts) {
  EngineHolder engine;
  QvScript::ScriptContainer container;
  // Each script alone ends within the limit; together they pass it. The
  // first leaves the limit most of its time, so a slow machine never stops it.
  container.addScript(u"var t0 = Date.now(); while (Date.now() - t0 < 400) {} var first = true;");
  // The deadline is counted from the start of the first script: about 400 ms pass in the first,
  // and the second keeps looping until 2200 ms after t0, past the shared 2000 ms limit.
  container.addScript(u"while (Date.now() - t0 < 2200) {} 'second'");
  EXPECT_EQ(container.execute(engine.get(), 2000), QvScript::kErrTimeLimit);
  // The first script's global exists, so the first script finished and only the second was
  // stopped.
  EXPECT_EQ(engine.run("first"), "true");
  QvScript::ScriptContainer endless;
  endless.addScript(u"while (true) {}");
  EXPECT_EQ(endless.execute(engine.get(), 100), QvScript::kErrTimeLimit);
  // After an interrupted loop the same engine still evaluates new text.
  EXPECT_EQ(engine.run("'usable'"), "usable");
}

TEST_F(ScriptFiles, CompiledFormRoundTrips) {
  const RiRuru::String text = u16("var s = 'caf\xC3\xA9'; s + 1");
  for (bool compress : {true, false}) {
    const std::string name = compress ? "packed.qvsbin" : "plain.qvsbin";
    // Writes the compiled form both packed and unpacked. The header starts with the four bytes
    // "QVSB", and byte 5 is the compression flag, 1 when packed and 0 when plain.
    ASSERT_TRUE(QvScript::ScriptContainer::writeCompiled(spec(name), text, compress));
    const std::string bytes = readFile(path(name));
    EXPECT_EQ(bytes.substr(0, 4), "QVSB");
    EXPECT_EQ(bytes[5], compress ? 1 : 0);
    EngineHolder engine;
    QvScript::ScriptContainer container;
    // A ".qvsbin" file is decoded on compile and gives the same result as the text would; the
    // non-ASCII "é" survives both encodings.
    ASSERT_EQ(container.compile(spec(name)), 0) << name;
    RiRuru::Variant result;
    EXPECT_EQ(container.execute(engine.get(), 10000, &result), 0);
    EXPECT_EQ(u8(result.toString()),
              "caf\xC3\xA9"
              "1");
  }
  // The empty text too, and a text that begins with U+FEFF keeps it.
  ASSERT_TRUE(QvScript::ScriptContainer::writeCompiled(spec("empty.qvsbin"), RiRuru::String()));
  // Seeded with a value so the test can tell that decoding the empty text replaces it with an
  // empty string instead of leaving it untouched.
  RiRuru::String decoded = u"x";
  EXPECT_EQ(QvScript::ScriptContainer::decodeCompiled(readFile(path("empty.qvsbin")), decoded), 0);
  EXPECT_TRUE(decoded.isEmpty());
  for (bool compress : {true, false}) {
    std::string bytes;
    ASSERT_TRUE(QvScript::ScriptContainer::encodeCompiled(u"\uFEFFvar a = 1;", compress, bytes));
    EXPECT_EQ(QvScript::ScriptContainer::decodeCompiled(bytes, decoded), 0);
    // A leading U+FEFF in the text is kept as a character, packed or plain, and is not taken as a
    // byte-order mark.
    EXPECT_TRUE(decoded == RiRuru::String(u"\uFEFFvar a = 1;")) << compress;
  }
}

// Four bytes, little-endian, used to overwrite the length and checksum fields of a header.
std::string le32(uint32_t v) { return testsupport::littleEndian(v, 4); }

TEST_F(ScriptFiles, DamagedCompiledFilesDoNotCompile) {
  // The cases damage one field of a good file at a time.
  const std::string body = "1+1";
  ASSERT_TRUE(QvScript::ScriptContainer::writeCompiled(spec("good.qvsbin"), u16(body), false));
  const std::string good = readFile(path("good.qvsbin"));
  // An unpacked file is a 16-byte header followed by the text as is. The length field is at bytes
  // 8 to 11 and the checksum at bytes 12 to 15, which the cases below overwrite. In the "not
  // UTF-8" case the checksum is the zlib CRC-32 of the one stored byte.
  ASSERT_EQ(good.size(), 16u + body.size());
  // The packed file is read back in a lambda so goodPacked can be const; it is only used to damage
  // the compressed stream.
  const std::string goodPacked = [&] {
    QvScript::ScriptContainer::writeCompiled(spec("packed.qvsbin"), u16(body), true);
    return readFile(path("packed.qvsbin"));
  }();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"short header", good.substr(0, 15)},
      {"wrong magic", "QVSX" + good.substr(4)},
      {"wrong version", good.substr(0, 4) + '\x02' + good.substr(5)},
      {"unknown flag", good.substr(0, 5) + '\x02' + good.substr(6)},
      {"reserved bytes", good.substr(0, 6) + "\x01" + good.substr(7)},
      {"length too long", good.substr(0, 8) + le32(4) + good.substr(12)},
      {"length over the limit", good.substr(0, 8) + le32(16 * 1024 * 1024 + 1) + good.substr(12)},
      {"wrong checksum", good.substr(0, 12) + le32(0) + good.substr(16)},
      {"trailing bytes", good + "x"},
      {"truncated text", good.substr(0, good.size() - 1)},
      {"not UTF-8", std::string("QVSB\x01\x00\x00\x00", 8) + le32(1) +
                        le32(crc32(0, reinterpret_cast<const Bytef*>("\xFF"), 1)) + "\xFF"},
      {"compressed flag on plain text", good.substr(0, 5) + '\x01' + good.substr(6)},
      {"damaged stream", goodPacked.substr(0, goodPacked.size() - 2) + "zz"},
      {"stream with a tail", goodPacked + "tail"},
  };
  for (const auto& c : cases) {
    RiRuru::String text;
    EXPECT_EQ(QvScript::ScriptContainer::decodeCompiled(c.bytes, text), QvScript::kErrBadCompiledScript) << c.what;
    // One file name is reused, so each case overwrites the file left by the case before it.
    writeFile(path("bad.qvsbin"), c.bytes);
    QvScript::ScriptContainer container;
    EXPECT_NE(container.compile(spec("bad.qvsbin")), 0) << c.what;
    EXPECT_EQ(container.count(), 0u) << c.what;
  }
  // The same bytes in a ".qvs" file are script text, not checked.
  writeFile(path("text.qvs"), "QVSB");
  // Only the compiled extension is checked against the header, so four bytes of "QVSB" in a ".qvs"
  // file compile as script text.
  EXPECT_EQ(QvScript::ScriptContainer().compile(spec("text.qvs")), 0);
}

TEST_F(ScriptFiles, ContainerCompilesAFolderThroughItsFilter) {
  writeFile(path("lib/a.qvs"), "var a = 1;");
  // If this file got past the filter, running the container would throw, so the count and the
  // later execute together show the filter worked.
  writeFile(path("lib/b.js"), "throw 'not a script file'");
  writeFile(path("lib/deep/c.qvs"), "var c = 3;");
  RiRuru::FileFilter onlyScripts(u"*.qvs");
  QvScript::ScriptContainer flat;
  EXPECT_EQ(flat.compile(spec("lib"), false, &onlyScripts), 0);
  // Without descending, only "a.qvs" is taken; "deep/c.qvs" is skipped and "b.js" fails the
  // pattern.
  EXPECT_EQ(flat.count(), 1u);
  QvScript::ScriptContainer deep;
  EXPECT_EQ(deep.compile(spec("lib"), true, &onlyScripts), 0);
  EXPECT_EQ(deep.count(), 2u);
  EngineHolder engine;
  EXPECT_EQ(deep.execute(engine.get(), 10000), 0);
  // a + c equals 4 only if the scripts from both the top folder and the subfolder ran.
  EXPECT_EQ(engine.run("a + c"), "4");
}

}  // namespace
