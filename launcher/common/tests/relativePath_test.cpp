/*
 * Tests the two checks on relative paths: clean_relative_path judges the text alone and writes the
 * cleaned form, while path_has_no_links looks at what is on disk below a root. The first is driven
 * by a table, the second by a small tree with two links.
 */
#include "relativePath.h"

#include <tempDir.h>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(RelativePath, OnlyPlainRelativePathsInsideTheFolderPass)
{
  const struct
  {
    // A std::string, since one case holds a zero byte that would end a C string early.
    std::string raw;
    RelativePathError error;
    // Null where the output is not compared with a text. One closing slash is dropped, as in
    // "folder/", but "a//" has an empty part and fails.
    const char *clean;
  } cases[] = {
    {"launcher", RelativePathError::None, "launcher"},
    {"ui/main.css", RelativePathError::None, "ui/main.css"},
    {"ui\\win\\main.css", RelativePathError::None, "ui/win/main.css"},
    {"folder/", RelativePathError::None, "folder"},
    {"a..b/..c", RelativePathError::None, "a..b/..c"},
    {".delete", RelativePathError::None, ".delete"},
    {"", RelativePathError::Empty, nullptr},
    {"/etc/passwd", RelativePathError::Absolute, nullptr},
    {"\\\\server\\share", RelativePathError::Absolute, nullptr},
    {"C:\\Windows", RelativePathError::Absolute, nullptr},
    {"c:launcher", RelativePathError::Absolute, nullptr},
    {"../up", RelativePathError::ParentPart, nullptr},
    {"a/../../up", RelativePathError::ParentPart, nullptr},
    {"a\\..\\..", RelativePathError::ParentPart, nullptr},
    {"./a", RelativePathError::DotPart, nullptr},
    {"a//b", RelativePathError::EmptyPart, nullptr},
    {"a//", RelativePathError::EmptyPart, nullptr},
    {std::string("a\0b", 3), RelativePathError::ControlChar, nullptr},
    {"a\nb", RelativePathError::ControlChar, nullptr},
    {"a\x7f", RelativePathError::ControlChar, nullptr},
    {std::string(MAX_RELATIVE_PATH, 'a'), RelativePathError::None, nullptr},
    {std::string(MAX_RELATIVE_PATH + 1, 'a'), RelativePathError::TooLong, nullptr},
  };
  for (const auto &c : cases)
  {
    // A refused path must leave the caller's string as it was.
    std::string out = "untouched";
    EXPECT_EQ(clean_relative_path(c.raw, out), c.error) << c.raw;
    if (c.error != RelativePathError::None)
    {
      EXPECT_EQ(out, "untouched") << c.raw;
    }
    else if (c.clean)
    {
      EXPECT_EQ(out, c.clean) << c.raw;
    }
  }
}

TEST(RelativePath, ALinkOnTheWayIsFoundWhileMissingPartsAreFine)
{
  TempDir dir("relative_path");
  dir.write("real/file", "x");
  ASSERT_EQ(symlink("/tmp", dir.file("out").c_str()), 0);
  ASSERT_EQ(symlink("real/file", dir.file("real/link").c_str()), 0);
  const OvPath root(dir.path);
  EXPECT_TRUE(path_has_no_links(root, "real/file", true));
  EXPECT_TRUE(path_has_no_links(root, "real/missing/deeper", true));
  EXPECT_FALSE(path_has_no_links(root, "out/file", false));
  // The link comes before the missing parts, so it is still found.
  EXPECT_FALSE(path_has_no_links(root, "out/missing/deeper", true));
  // The last argument decides whether the final part is checked as well: the same link passes with
  // false and fails with true.
  EXPECT_TRUE(path_has_no_links(root, "real/link", false));
  EXPECT_FALSE(path_has_no_links(root, "real/link", true));
  EXPECT_FALSE(path_has_no_links(root, "out", true));
}
