/*
 * Tests the launcher's content file helpers: folder chains, paths, removing and copying folder
 * trees, clearing read-only bits and removing files. Each test works in a fresh TempWorld. at()
 * gives the std::string path for the filesystem checks, and q() gives the QString the helpers
 * take, both below a t/ subfolder. The tests pin down how the helpers treat folders that already
 * exist, files in the way and symbolic links.
 */
#include "launcher/content/content_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "content_test_support.h"

namespace {

using contenttest::writeFile;
using contenttest::fs::exists;
using contenttest::fs::is_directory;

class ContentFiles : public ::testing::Test {
 protected:
  // Keeping every path under t/ leaves room beside it for folders such as outside/ that the link
  // tests must keep apart from the tree.
  std::string at(const std::string& relative) const { return world.path("t/" + relative); }
  QString q(const std::string& relative) const { return QString::fromStdString(at(relative)); }
  testsupport::TempWorld world;
};

TEST_F(ContentFiles, DirectoryChainStopsAtTheLastSeparator) {
  contenttest::fs::create_directories(at(""));
  // Only the part before the last slash is made: for a/b/c that is a/b, and c is taken as a file
  // name.
  EXPECT_TRUE(createDirectoryChain(q("a/b/c")));
  EXPECT_TRUE(is_directory(at("a/b")));
  EXPECT_FALSE(exists(at("a/b/c")));
  // With a trailing slash, the last separator follows c, so c itself is made.
  EXPECT_TRUE(createDirectoryChain(q("a/b/c/")));
  EXPECT_TRUE(is_directory(at("a/b/c")));
  // Folders that are there already are no failure; a file in the way is.
  EXPECT_TRUE(createDirectoryChain(q("a/b/c/")));
  writeFile(at("file"), "x");
  EXPECT_FALSE(createDirectoryChain(q("file/sub/")));
}

TEST_F(ContentFiles, MakePathCreatesMissingParents) {
  // Unlike createDirectoryChain, the last component z is made too, with no trailing slash, and a
  // repeat call succeeds.
  EXPECT_TRUE(makePath(q("x/y/z")));
  EXPECT_TRUE(is_directory(at("x/y/z")));
  EXPECT_TRUE(makePath(q("x/y/z")));
  writeFile(at("plain"), "x");
  EXPECT_FALSE(makePath(q("plain/below")));
}

TEST_F(ContentFiles, RemoveFolderTreeDeletesFilesAndFoldersButNoLinks) {
  writeFile(at("tree/a.txt"), "a");
  writeFile(at("tree/sub/b.txt"), "b");
  writeFile(at("tree/thumbs.db"), "t");
  // thumbs.db is deleted with the rest; no file name is held back.
  EXPECT_TRUE(removeFolderTree(q("tree")));
  EXPECT_FALSE(exists(at("tree")));
  // A tree that is already gone and an empty path both count as success.
  EXPECT_TRUE(removeFolderTree(q("tree")));
  EXPECT_TRUE(removeFolderTree(QString()));

  // A link to a folder outside: neither followed nor removed.
  writeFile(world.path("outside/keep.txt"), "keep");
  writeFile(at("linked/own.txt"), "own");
  contenttest::fs::create_directory_symlink(world.path("outside"), at("linked/shortcut"));
  // Reports failure because the link stays, yet the ordinary file beside it is still deleted.
  EXPECT_FALSE(removeFolderTree(q("linked")));
  EXPECT_TRUE(exists(world.path("outside/keep.txt")));
  EXPECT_FALSE(exists(at("linked/own.txt")));
  EXPECT_TRUE(contenttest::fs::is_symlink(at("linked/shortcut")));
}

TEST_F(ContentFiles, CopyFolderTreeReplacesFilesAndKeepsToTheTree) {
  writeFile(at("from/a.swf"), "new a");
  writeFile(at("from/sub/b.xml"), "new b");
  writeFile(world.path("secret.txt"), "secret");
  contenttest::fs::create_symlink(world.path("secret.txt"), at("from/leak.txt"));
  writeFile(at("to/a.swf"), "old a");
  // The target is made read-only so the check below shows that the copy still replaces it.
  chmod(at("to/a.swf").c_str(), 0444);
  // A link where a folder goes, and one where a file goes.
  contenttest::fs::create_directories(world.path("elsewhere"));
  // to/sub is a link to elsewhere, so copying sub/b.xml must not write through it.
  contenttest::fs::create_directory_symlink(world.path("elsewhere"), at("to/sub"));

  copyFolderTree(q("from"), q("to"));
  EXPECT_EQ(contenttest::readFile(at("to/a.swf")), "new a");
  // from/leak.txt is a link to a file outside the tree, and it is not copied.
  EXPECT_FALSE(exists(at("to/leak.txt")));
  EXPECT_FALSE(exists(world.path("elsewhere/b.xml")));

  // A destination two levels deep that does not exist yet is created by the copy.
  copyFolderTree(q("from"), q("fresh/deep"));
  EXPECT_EQ(contenttest::readFile(at("fresh/deep/sub/b.xml")), "new b");
}

TEST_F(ContentFiles, ClearReadOnlyGivesTheOwnerWrite) {
  writeFile(at("ro.txt"), "x");
  chmod(at("ro.txt").c_str(), 0444);
  EXPECT_TRUE(clearReadOnly(q("ro.txt")));
  struct stat st {};
  ASSERT_EQ(stat(at("ro.txt").c_str(), &st), 0);
  // S_IWUSR is the owner-write bit that the 0444 mode above had cleared.
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_FALSE(clearReadOnly(q("missing.txt")));
  // An empty path is a failure here, unlike with removeFolderTree.
  EXPECT_FALSE(removeFile(QString()));
  EXPECT_TRUE(removeFile(q("ro.txt")));
}

}  // namespace
