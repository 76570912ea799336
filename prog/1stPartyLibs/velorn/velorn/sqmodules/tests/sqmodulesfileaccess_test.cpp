// The engine file access over a temporary folder.
#include <sqmodulesfileaccess.h>

#include <osApiWrappers/kvl_basePath.h>
#include <tempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace
{
namespace fs = std::filesystem;

// gtest builds a new fixture for each test, so a flag such as useAbsolutePath set in one test does
// not reach the next.
class FileAccessTest : public ::testing::Test
{
protected:
  FileAccessTest()
  {
    add_base_path(""); // once per process; a repeat is refused harmlessly
    fs::create_directories(root + "/gui/widgets");
  }

  void write(const std::string &name, const std::string &text) { std::ofstream(root + "/" + name) << text; }
  // An empty requesting name is passed on as null, which stands for a request by the host and not
  // by a script.
  std::string resolve(const char *requested, const std::string &requesting)
  {
    std::string resolved;
    access.resolveFileName(requested, requesting.empty() ? nullptr : requesting.c_str(), resolved);
    return resolved;
  }

  TempDir tree{"sqmodules_fa"};
  // Bound to tree.path, so tree has to be declared before it.
  const std::string &root = tree.path;
  SqModulesKorvelFileAccess access;
};

TEST_F(FileAccessTest, SearchTargetsFollowTheExtension)
{
  struct Case
  {
    const char *name;
    // The expected answers: ".nut" alone still counts as a script, while "nut" without the dot
    // goes to the native side.
    bool native, script;
  } cases[] = {{"a.nut", false, true}, {"korvel.fs", true, false}, {".nut", false, true}, {"nut", true, false}};
  for (const Case &c : cases)
  {
    // Both start as true, so an expected false must have been written by the call.
    bool native = true, script = true;
    access.getSearchTargets(c.name, native, script);
    EXPECT_EQ(native, c.native) << c.name;
    EXPECT_EQ(script, c.script) << c.name;
    access.allowAnyExtension = true;
    native = script = true;
    access.getSearchTargets(c.name, native, script);
    EXPECT_TRUE(native && script) << c.name;
    access.allowAnyExtension = false;
  }
}

TEST_F(FileAccessTest, ScriptNamesResolveBesideTheRequestingScript)
{
  std::string main = root + "/gui/main.nut";
  // The file does not exist yet, so the name comes back unchanged; once it is written, the same
  // request gives the full path.
  EXPECT_EQ(resolve("widgets/button.nut", main), "widgets/button.nut");
  write("gui/widgets/button.nut", "");
  EXPECT_EQ(resolve("widgets/button.nut", main), root + "/gui/widgets/button.nut");
  write("common.nut", "");
  EXPECT_EQ(resolve("../common.nut", main), root + "/common.nut");
  // With no requesting script the name is only tidied: "./" and the doubled slash go.
  EXPECT_EQ(resolve("./widgets//button.nut", ""), "widgets/button.nut"); // the host's own request
  EXPECT_EQ(resolve("%mount/x.nut", main), "");
}

TEST_F(FileAccessTest, AbsolutePathsStartAtTheCurrentFolder)
{
  access.useAbsolutePath = true;
  std::string cwd = fs::current_path().string();
  // "lib/.." cancels out, and the rest is joined to the process's current folder, not to the
  // temporary one.
  EXPECT_EQ(resolve("lib/../x.nut", ""), cwd + "/x.nut");
  EXPECT_EQ(resolve((root + "/y.nut").c_str(), ""), root + "/y.nut");
}

TEST_F(FileAccessTest, ReadGivesTheContentAndAZeroByte)
{
  std::vector<char> bytes;
  std::string error;
  write("empty.nut", "");
  ASSERT_TRUE(access.readFile((root + "/empty.nut").c_str(), "empty.nut", bytes, error));
  EXPECT_EQ(bytes, std::vector<char>{0});
  write("two.nut", "ab");
  ASSERT_TRUE(access.readFile((root + "/two.nut").c_str(), "two.nut", bytes, error));
  // The vector still held the zero byte of the first read, so three bytes here show that a read
  // replaces the content and does not append.
  EXPECT_EQ(bytes, (std::vector<char>{'a', 'b', 0}));
  std::string missing = root + "/missing.nut";
  EXPECT_FALSE(access.readFile(missing.c_str(), "missing.nut", bytes, error));
  EXPECT_EQ(error, "Script file missing.nut (" + missing + ") not found");
}
} // namespace
