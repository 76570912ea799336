/*
 * Checks OvPath, which keeps a path as text in a normal form, and the free functions that compare,
 * match, split and join such paths. Tables pair an input with its expected result and are run in
 * loops that name the failing input. Two rules run through the tests: the operators compare exact
 * bytes, while the ov_path_i functions and pattern matching on paths ignore case, also beyond
 * ASCII. The last test checks that the wide forms follow changes of the text.
 */
#include "ov_path.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(OvPath, TextIsKeptInNormalForm)
{
  // One trailing separator is dropped, not a run of them: "/dir//" keeps one. The root stays "/",
  // and a leading "./" goes while "../" stays.
  const struct
  {
    const char *in, *out;
  } cases[] = {
    {"/", "/"}, {"/dir/", "/dir"}, {"/dir//", "/dir/"}, {"./x", "x"}, {"./", "."}, {"../x", "../x"},
    {"a\\b", "a\\b"}, // a backslash is a byte of the name
    {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(OvPath(c.in).text(), c.out) << c.in;
  OvPath p;
  p.append("x");
  EXPECT_EQ(p.text(), "x");
  // The joining separator is left out after the root and for an empty path, so neither "//x" nor a
  // relative name turned absolute comes out.
  EXPECT_EQ(OvPath("/").append("x").text(), "/x");
  EXPECT_EQ(OvPath("/a").append("b/").text(), "/a/b");
  EXPECT_EQ(OvPath("/a").append("/b").text(), "/a//b"); // nothing collapses a doubled separator
  EXPECT_EQ(OvPath("/a").append("").text(), "/a");
  EXPECT_EQ(OvPath("x").prepend("/base/").text(), "/base/x");
  EXPECT_TRUE(OvPath("/a").isFull());
  EXPECT_FALSE(OvPath("a/b").isFull());
}

TEST(OvPath, EqualityAndOrderAreExactWhileTheCaseFoldingFormsFold)
{
  // Two files that differ in case are two entries of a path set.
  const std::set<OvPath> set = {OvPath("/d/File.TXT"), OvPath("/d/file.txt")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_NE(OvPath("/d/A"), OvPath("/d/a"));
  EXPECT_TRUE(ov_path_iequal(OvPath("/Dir/File.TXT"), OvPath("/dir/file.txt")));
  EXPECT_TRUE(ov_path_iequal(OvPath("/x/\xc3\x89t\xc3\xa9"), OvPath("/x/\xc3\xa9T\xc3\x89"))); // É and é
  EXPECT_TRUE(ov_path_iequal(OvPath("/\xd0\x96"), OvPath("/\xd0\xb6")));                     // Ж and ж
  EXPECT_FALSE(ov_path_iequal(OvPath("/a"), OvPath("/ab")));
  EXPECT_TRUE(ov_path_iless(OvPath("/a"), OvPath("/B")));
  EXPECT_TRUE(ov_path_iless(OvPath("/a"), OvPath("/a/b"))); // a prefix sorts first
  // Paths equal after folding are not less than each other in either direction, which an ordered
  // container needs to treat them as one key.
  EXPECT_FALSE(ov_path_iless(OvPath("/A"), OvPath("/a")));
  EXPECT_TRUE(OvPath("/B") < OvPath("/a")); // bytes, where the folding order says the opposite
}

TEST(OvPath, WildcardMatching)
{
  // An empty text matches nothing, not even "*". Otherwise a star may stand for no characters, as
  // in "**b" against "ab", while each ? needs one.
  const struct
  {
    const char *pattern, *text;
    bool match;
  } cases[] = {
    {"*", "", false}, {"", "", false}, {"", "a", false}, {"?", "", false}, {"a*", "A", true},
    {"*.txt", "readme.TXT", true}, {"a?c", "abc", true}, {"**b", "ab", true}, {"*a", "ba", true},
    {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false}, {"*?", "x", true}, {"*??", "x", false},
    {"abc", "ab", false}, {"ab", "abc", false}, {"[", "{", false}, // differ by 32, but not letters
  };
  for (const auto &c : cases)
    EXPECT_EQ(ov_wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  // Many stars against a long miss must end quickly.
  EXPECT_FALSE(ov_wildcard_match(std::string(40, '*') + "b" + std::string(40, '*') + "c", std::string(5000, 'a')));

  EXPECT_TRUE(OvPath("/g/Pack/Data.BIN").matchesPatternString("/g/pack/*.bin"));
  EXPECT_TRUE(OvPath("/g/\xc3\x89t\xc3\xa9.ovp").matchesPatternString("/G/\xc3\xa9*.OVP"));
  EXPECT_FALSE(OvPath("/x.ovp/y").fileNameMatchesString("*.ovp"));
  EXPECT_TRUE(OvPath("/x/y.OVP").fileNameMatchesString("*.ovp"));
  EXPECT_TRUE(OvPath("/\xc3\xa9/\xc3\x89.ovp").fileNameMatchesString("\xc3\xa9.*"));
  EXPECT_FALSE(OvPath("/\xc3\xa9/b.ovp").fileNameMatchesString("\xc3\xa9*")); // only the name is matched
}

TEST(OvPath, PiecesOfAPath)
{
  EXPECT_EQ(ov_path_parent("/a/b").text(), "/a");
  EXPECT_EQ(ov_path_parent("/a").text(), "/");
  EXPECT_EQ(ov_path_parent("a").text(), "");
  EXPECT_EQ(ov_path_file_name("/a/b.c").text(), "b.c");
  EXPECT_EQ(ov_path_file_name("b").text(), "b");
  // A dot counts only after the last separator, so "/a.b/c" stays whole, and only the last
  // extension goes. "/a/.cfg" loses its entire name, and the normal form then drops the separator
  // left behind.
  const struct
  {
    const char *in, *out;
  } stems[] = {{"/a.b/c", "/a.b/c"}, {"/a/c.txt", "/a/c"}, {"/a/.cfg", "/a"}, {".profile", ".profile"}, {"x.tar.gz", "x.tar"}};
  for (const auto &c : stems)
    EXPECT_EQ(ov_path_strip_extension(c.in).text(), c.out) << c.in;
  // The empty first component marks an absolute path, and the doubled separator gives another
  // empty one.
  EXPECT_EQ(OvPath("/a//b").components(), (OvStringList{"", "a", "", "b"}));
  EXPECT_EQ(OvPath("").components(), OvStringList{});
  // The chain runs from the root down to the path itself, so parents come before their children.
  const std::vector<OvPath> chain = OvPath("/a/b").folderChain();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].text(), "/");
  EXPECT_EQ(chain[1].text(), "/a");
  EXPECT_EQ(chain[2].text(), "/a/b");
  EXPECT_EQ(OvPath("rel/x").folderChain().front().text(), "rel");
  EXPECT_EQ(OvPath("a/b/c").withoutFirstComponent().text(), "b/c");
  EXPECT_EQ(OvPath("a").withoutFirstComponent().text(), "");
  EXPECT_EQ(ov_path_root(OvPath("/x/y")).text(), "/");
  EXPECT_EQ(ov_path_root(OvPath("x/y")).text(), "");
  EXPECT_EQ(ov_path_make_full(OvPath("/base"), OvPath("x")).text(), "/base/x");
  EXPECT_EQ(ov_path_make_full(OvPath("/base"), OvPath("/x")).text(), "/x");
}

TEST(OvPath, RelativePathsCompareComponentsByBytes)
{
  // The second path is the base. Both share "/a"; the base's remaining "x" costs one "..", and the
  // target's "b/c" follows.
  EXPECT_EQ(ov_path_relative(OvPath("/a/b/c"), OvPath("/a/x")).text(), "../b/c");
  EXPECT_EQ(ov_path_relative(OvPath("/A/b"), OvPath("/a")).text(), "../A/b");
  EXPECT_EQ(ov_path_relative(OvPath("/a/b"), OvPath("/a/b")).text(), "");
}

TEST(OvPath, ExtensionsAndCanonicalForm)
{
  // The extension may be given with or without its dot. setExtension replaces the old one, while
  // ensureExtension appends unless the path already ends in it: "/p/pack.ovp" with ".ver" gives
  // "/p/pack.ver" and "/p/pack.ovp.ver".
  const struct
  {
    const char *path, *extension, *set, *ensured;
  } cases[] = {
    {"/p/pack.ovp", ".ver", "/p/pack.ver", "/p/pack.ovp.ver"},
    {"/p/pack", "blk", "/p/pack.blk", "/p/pack.blk"},
    {"/p/pack.blk", "blk", "/p/pack.blk", "/p/pack.blk"},
    {"/p.d/pack", ".x", "/p.d/pack.x", "/p.d/pack.x"},
    {"/p/.blk", "blk", "/p.blk", "/p/.blk.blk"}, // a dot file has no extension to keep
  };
  for (const auto &c : cases)
  {
    OvPath set(c.path), ensured(c.path);
    set.setExtension(c.extension);
    ensured.ensureExtension(c.extension);
    EXPECT_EQ(set.text(), c.set) << c.path;
    EXPECT_EQ(ensured.text(), c.ensured) << c.path;
  }
  // ".." cannot climb above the root, but a relative path keeps those it cannot resolve: in
  // "a/../.." the first cancels "a" and the second remains. A relative path that cancels out
  // becomes ".".
  const struct
  {
    const char *in, *out;
  } canon[] = {
    {"/a/./b/../c", "/a/c"}, {"/../x", "/x"}, {"/a/..", "/"}, {"a/../..", ".."}, {"a/..", "."}, {"x//y/", "x/y"},
    {"../../a", "../../a"},
  };
  for (const auto &c : canon)
  {
    OvPath p(c.in);
    p.canonicalize();
    EXPECT_EQ(p.text(), c.out) << c.in;
  }
}

TEST(OvPath, CopiesAndChangesRebuildTheWideForms)
{
  OvPath p("/x/\xc3\x89");
  EXPECT_EQ(p.wide(), u"/x/\u00c9");
  EXPECT_EQ(p.wideLower(), u"/x/\u00e9");
  // Changing the text must also renew the wide forms: the new "T" shows up as ".t" in the
  // lower-case one.
  p.setExtension("T");
  EXPECT_EQ(p.wideLower(), u"/x/\u00e9.t");
  OvPath q;
  q = p;
  EXPECT_EQ(q.wide(), u"/x/\u00c9.T");
  p.assignString("/plain");
  EXPECT_FALSE(p.hasNonAscii());
  EXPECT_EQ(p.wide(), u"/plain");
}
