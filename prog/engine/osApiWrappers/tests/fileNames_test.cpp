/*
 * Checks the name helpers with tables of inputs and exact results: normalising, splitting,
 * comparing, the base path table and conversion between UTF-8 and UTF-16. Most are pure functions
 * on strings. The base path table is shared by the whole process, so its test resets it before
 * each part and at the end.
 */
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_wideNames.h>

#include <gtest/gtest.h>
#include <string>

#include "fsTestUtil.h"

namespace
{
// The text is edited inside s and may get shorter, while s.size() keeps the old length. Returning
// s.c_str() builds a new string that stops at the new terminator.
std::string normalized(std::string s)
{
  normalize_path_in_place(s.data());
  return s.c_str();
}
} // namespace

TEST(FileNames, NormalisationTable)
{
  struct Case
  {
    // A ".." removes the folder before it, or stays when none is left: in "a/../../c" the first
    // removes "a" and the second remains, giving "../c". Outer blanks and quotes go, and a removed
    // last part leaves its slash, so "a/b/.." becomes "a/".
    const char *in, *out;
  } cases[] = {
    {" \"a\\b\\\\c\" ", "a/b/c"},
    {"./././x", "x"},
    {"a/b/../c", "a/c"},
    {"a/../../c", "../c"},
    {"../x", "../x"},
    {"a//b", "a/b"},
    {"a/./b/.", "a/b/"},
    {"res://x//y", "res://x/y"},
    {"%m/a//b", "%m/a/b"},
    {"%m", "%m"},
    {"%m/", "%m/"},
    {"res://", "res:/"}, // the scheme is kept only with something after it
    {"\\\\srv\\share", "\\/srv/share"},
    {"//srv//x", "/srv/x"},
    {"/home/ann/./g/../x.blk", "/home/ann/x.blk"},
    {"c:./x", "c:x"},
    {"a/b/..", "a/"},
    {"../../a/..", "../../"},
    {"", ""},
    {".", "."},
    {"  \t\r\n", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(normalized(c.in), c.out) << "input '" << c.in << "'";
}

TEST(FileNames, PartsOfNames)
{
  // A dot in a folder name is no extension, and with several dots in the file name the last one
  // counts.
  EXPECT_EQ(get_file_ext("dir.old/file"), nullptr);
  EXPECT_STREQ(get_file_ext("a/b.tar.gz"), ".gz");
  EXPECT_STREQ(get_file_name("a/b/c.txt"), "c.txt");
  EXPECT_STREQ(get_file_name("a\\b\\c.txt"), "c.txt");
  EXPECT_EQ(get_file_name(nullptr), nullptr);
  char loc[KVL_MAX_PATH];
  // A drive colon ends the location just as a slash does. A base64 name has no location, even with
  // a slash in it.
  EXPECT_STREQ(get_file_location(loc, "c:readme.txt"), "c:");
  EXPECT_STREQ(get_file_location(loc, "readme.txt"), "");
  EXPECT_STREQ(get_file_location(loc, "b64://QUJD/x.txt"), "");
  EXPECT_STREQ(get_file_location(loc, "/a\\b/../c/f.blk"), "/a/c/");
  char slash[8] = "ab";
  append_slash(slash);
  EXPECT_STREQ(slash, "ab/");
  append_slash(slash);
  EXPECT_STREQ(slash, "ab/");
  EXPECT_TRUE(paths_equal("A/./b\\C", "a/b/c"));
  EXPECT_FALSE(paths_equal("a/b", nullptr));
  EXPECT_TRUE(paths_equal(nullptr, nullptr));
}

TEST(FileNames, AbsoluteNames)
{
  // A leading "%" makes a name relative even when a colon follows, and a single leading backslash
  // is not enough to be absolute.
  struct Case
  {
    const char *name;
    bool abs;
  } cases[] = {{"/etc/x", true}, {"//srv/x", true}, {"\\\\srv\\x", true}, {"c:/x", true}, {"b64://QQ==", true},
    {"%m/x", false}, {"%m:/x", false}, {"a/b", false}, {"\\x", false}, {"", false}};
  for (const Case &c : cases)
    EXPECT_EQ(is_path_abs(c.name), c.abs) << c.name;
}

TEST(FileNames, CaseFoldingIsAsciiOnly)
{
  EXPECT_EQ(str_icmp_fast("ABC", "abc"), 0);
  // The two letters differ in their second byte, 0x89 against 0xA9, and bytes beyond ASCII are
  // compared as they are.
  EXPECT_NE(str_icmp_fast("\xC3\x89", "\xC3\xA9"), 0); // É and é
  EXPECT_LT(str_icmp_fast("ab", "abc"), 0);
  EXPECT_EQ(str_nicmp_fast("abcX", "ABCy", 3), 0);
  // The comparison ends at the terminator, so a limit beyond both strings is fine.
  EXPECT_EQ(str_nicmp_fast("ab", "AB", 10), 0);
  char t[] = "MiXed/\xC3\x89.BLK";
  EXPECT_STREQ(str_lower_fast(t), "mixed/\xC3\x89.blk");
}

TEST(FileNames, BasePathTable)
{
  reset_base_paths_for_tests();
  EXPECT_TRUE(add_base_path("c:/game/"));
  // Duplicates are found without regard to case, but a missing last slash makes a different entry.
  EXPECT_FALSE(add_base_path("c:/game/"));
  EXPECT_FALSE(add_base_path("C:/GAME/"));
  EXPECT_TRUE(add_base_path("c:/game"));
  EXPECT_TRUE(add_base_path("front/", true));
  EXPECT_STREQ(get_base_path(0), "front/");
  EXPECT_STREQ(get_base_path(1), "c:/game/");
  EXPECT_STREQ(get_base_path(2), "c:/game");
  EXPECT_EQ(get_base_path(3), nullptr);

  reset_base_paths_for_tests();
  char name[16];
  for (int i = 0; i < KVL_MAX_BASE_PATHS; i++)
  {
    snprintf(name, sizeof(name), "p%d/", i);
    ASSERT_TRUE(add_base_path(name));
  }
  EXPECT_FALSE(add_base_path("more/"));
  // A full table refuses an entry at the front too, instead of pushing out the last one.
  EXPECT_FALSE(add_base_path("front/", true));

  // The store is 4096 bytes: a folder that does not fit is refused and the
  // earlier ones stay in order.
  reset_base_paths_for_tests();
  // Each long folder has 2001 characters, so two leave fewer than 100 of the 4096 bytes. The third
  // cannot fit, but "small/" still does.
  std::string big(2000, 'x');
  EXPECT_TRUE(add_base_path((big + "1").c_str()));
  EXPECT_TRUE(add_base_path((big + "2").c_str()));
  EXPECT_FALSE(add_base_path((big + "3").c_str()));
  EXPECT_TRUE(add_base_path("small/"));
  EXPECT_EQ(std::string(get_base_path(1)), big + "2");
  EXPECT_STREQ(get_base_path(2), "small/");
  reset_base_paths_for_tests();
}

TEST(FileNames, NamedMountsAreNeverSet)
{
  const char *folder = "x";
  const char *name = "%res/a.blk";
  // Compares pointers: the very same name comes back, and folder is set to an empty string.
  EXPECT_EQ(resolve_named_mount(name, &folder), name);
  EXPECT_STREQ(folder, "");
  EXPECT_FALSE(is_named_mount_path_valid(name));
  EXPECT_TRUE(is_named_mount_path_valid("a.blk"));
  EXPECT_TRUE(is_named_mount_path_valid(nullptr));
}

TEST(WideNames, ConversionsFailInsteadOfCutting)
{
  char16_t w[8];
  EXPECT_EQ(utf8_to_wcs("h\xC3\xA9llo", w, 8), w);
  EXPECT_EQ(std::u16string(w), u"h\u00e9llo");
  // Eight letters and a terminator need nine units. The call returns null, yet the buffer still
  // ends in a zero.
  EXPECT_EQ(utf8_to_wcs("abcdefgh", w, 8), nullptr);
  EXPECT_EQ(w[7], 0);
  EXPECT_EQ(utf8_to_wcs_ex("abc", 2, w, 8), 2);
  EXPECT_EQ(std::u16string(w), u"ab");
  EXPECT_EQ(utf8_to_wcs_ex("abc", 0, w, 8), 0);
  EXPECT_EQ(w[0], 0);
  char u[8];
  EXPECT_STREQ(wcs_to_utf8(u"h\u00e9", u, 8), "h\xC3\xA9");
  EXPECT_EQ(wcs_to_utf8(u"\U0001F600\U0001F600", u, 8), nullptr); // 8 bytes + terminator
  // The euro sign takes three bytes but counts as one character, so with "a" the length is 2.
  EXPECT_EQ(utf8_strlen("\xE2\x82\xAC" "a"), 2);
  EXPECT_EQ(utf8_strlen(nullptr), 0);
}
