/*
 * Checks the bencode reader directly on byte strings and, through the script module, on files in a
 * temporary directory. The direct lookups go through at(), which decodes, looks up one path and
 * renders the result as text, so one table can hold strings, integers and misses side by side. The
 * module tests run a script body and compare what it prints, in one test with the output of
 * transmission-show. The corpus replay shares its entry function with the libFuzzer target.
 */
#include "bencodeFuzzEntry.h"

#include <ovpfileParseModule.h>

#include <fuzzCorpus.h>
#include <tempDir.h>
#include <sysmodReference.h>
#include <sysmodScriptRun.h>

#include <osApiWrappers/kvl_basePath.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdlib.h>

namespace
{
using Tree = std::unique_ptr<BencodeNode, void (*)(BencodeNode *)>;

// The tree's texts are allocations of its own, so s may be a temporary; unique_ptr skips the
// deleter for a null root.
Tree decode(const std::string &s) { return Tree(bencode_decode(s.data(), int64_t(s.size())), bencode_free); }

// "str:TEXT", "int:N" or "none" for the node at the path.
std::string at(const std::string &bencoded, const char *path)
{
  // Stays alive until the return, because the text looked up below points into this tree.
  Tree root = decode(bencoded);
  if (const char *s = bencode_get_str(root.get(), path))
    return "str:" + std::string(s, size_t(bencode_str_length(s)));
  // Reached for an integer node, a list, a dictionary or a miss; the last three all end as "none".
  int64_t n = 0;
  if (bencode_get_int(root.get(), path, n))
    return "int:" + std::to_string(n);
  return "none";
}

// An empty path names the root itself, which is neither string nor integer, so it gives "none"
// even for a good dictionary. In the row with s20 only 10 bytes follow the colon, so s gets no
// node while a, decoded earlier, stays.
TEST(BencodeReader, Lookups)
{
  struct Case
  {
    // std::string rather than C strings, because one row holds zero bytes: its input is 12 bytes
    // and its expected text 9, "str:" plus the 5 bytes of the string.
    std::string input, path, expected;
  } cases[] = {
    {"d4:infod4:name3:abcee", "info/name", "str:abc"},
    {"d4:infod4:name3:abcee", "//info//name/", "str:abc"},
    {"d4:infod4:name3:abcee", "info", "none"},
    {"d4:infod4:name3:abcee", "", "none"},
    {"d4:infod4:name3:abcee", "Info/name", "none"},
    {"d1:ni-42ee", "n", "int:-42"},
    {"d1:ni3000000000ee", "n", "int:3000000000"},
    {"d1:ni-9223372036854775808ee", "n", "int:-9223372036854775808"},
    {"d1:ni9223372036854775808e1:b1:xe", "n", "none"}, // past 64 bits: no node ...
    {"d1:ni9223372036854775808e1:b1:xe", "b", "none"}, // ... which ends the dictionary
    {"d1:ai1e1:ni99999999999999999999999ee", "a", "int:1"},
    {"d1:ai1e1:s3:abc1:bi2", "a", "int:1"},             // cut in an integer
    {"d1:ai1e1:s3:abc1:bi2", "s", "str:abc"},
    {"d1:ai1e1:s3:abc1:bi2", "b", "none"},
    {"d1:ai1e1:s12", "a", "int:1"},                     // cut in a string length
    {"d1:ai1e1:s20:abc1:bi2ee", "s", "none"},            // length past the end
    {"d1:ai1e1:s20:abc1:bi2ee", "a", "int:1"},
    {std::string("d1:s5:a\0b\0ce", 12), "s", std::string("str:a\0b\0c", 9)},
    {"d1:ai1e1:ai2ee", "a", "int:1"},                   // the first of duplicates
    {"d1:l" "li1ee" "1:ai5ee", "a", "int:5"},
    {"d1:si1e:e", "s", "int:1"},
    {"li1ee", "", "none"},                              // the root must be a dictionary
    {"d1:ai1ee", std::string(600, 'a'), "none"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(at(c.input, c.path.c_str()), c.expected) << c.input << " at " << c.path;
}

// Nesting past the limit ends the element being read: the tree keeps what
// came before it, and nothing recurses without bound.
TEST(BencodeReader, DeepNestingEndsTheElement)
{
  // nested(2) gives d1:ai1e1:xllee1:bi2ee: key a before the nest shows what was kept, key b after
  // it shows whether reading went on.
  auto nested = [](int depth) { return "d1:ai1e1:x" + std::string(size_t(depth), 'l') + std::string(size_t(depth), 'e') + "1:bi2ee"; };
  // The dictionary is a level too: with 99 lists inside it the nesting is exactly 100, still
  // allowed.
  EXPECT_EQ(at(nested(BENCODE_MAX_DEPTH - 1), "b"), "int:2");
  EXPECT_EQ(at(nested(BENCODE_MAX_DEPTH), "a"), "int:1");
  // One list more makes 101 levels, which ends the dictionary as well, so b is lost though its
  // bytes are well formed.
  EXPECT_EQ(at(nested(BENCODE_MAX_DEPTH), "b"), "none");
  // What follows too deep a list is not read as its parent's siblings: a
  // megabyte of it is still a moment's work.
  const std::string wide = "d1:ai1e1:x" + std::string(BENCODE_MAX_DEPTH + 1000000, 'l') + "e";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(at(wide, "a"), "int:1");
  // A generous bound for one pass over about a million bytes; it is there to catch repeated
  // reading, not to measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Unbounded recursion would overflow the stack: in a child process.
  EXPECT_EXIT(
    {
      bool ok = at(nested(1000000), "a") == "int:1";
      exit(ok ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "");
}

// The entry aborts on a broken tree, so a bad corpus file ends the whole test process instead of
// failing one expectation.
TEST(BencodeFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_TEST_SOURCE_DIR "/../fuzz/corpus", {{"bencode", fuzz_bencode}});
}

// gtest builds a new fixture object for each test, so files written by one test are not shared
// through tree with the next.
class OvpfileParseModule : public ::testing::Test
{
protected:
  OvpfileParseModule()
  {
    add_base_path("");
  }

  // Puts the require line first, so a body can use the module as ovp, and gives back what the
  // script printed.
  std::string run(const std::string &body)
  {
    SysmodScriptRun script([](SqModules *m) { bindvelorn::bind_ovpfile_parse(m); });
    return script("let ovp = require(\"ovpfile_parse\")\n" + body);
  }
  TempDir tree{"ovpfile_parse_test"};
  // Binds to a member of tree and so must stay below it: members are initialised in the order they
  // are declared.
  const std::string &folder = tree.path;
};

// Torrents made by mktorrent and transmission-create read as
// transmission-show reads them; a cut copy keeps the values before the cut.
TEST_F(OvpfileParseModule, AgreesWithTransmissionShow)
{
  {
    // The inner block closes the stream, so the whole payload is on disk before the tools read it.
    std::ofstream payload(folder + "/payload.bin", std::ios::binary);
    // 70000 bytes span three pieces of 32 KiB. The largest product, 69999 * 7919 = 554322081,
    // still fits a 32-bit int.
    for (int i = 0; i < 70000; i++)
      payload.put(char(i * 7919 >> 3));
  }
  const std::string m = folder + "/m.torrent", t = folder + "/t.torrent";
  // Both tools are told to use 32 KiB pieces, mktorrent by the exponent 15 and transmission-create
  // by the size in KiB. With -p only the first torrent is private, so the two files cover a
  // present and an absent info/private.
  run_reference("cd " + folder + " && mktorrent -a http://tracker.ovtest/announce -c 'made by mktorrent' -l 15 -p -o " +
                m + " payload.bin >/dev/null && transmission-create -o " + t +
                " -c 'made by transmission' -t http://t.ovtest/a -s 32 payload.bin >/dev/null");
  for (const std::string &file : {m, t})
  {
    // sed keeps the lines in the order transmission-show prints them, so the script must print its
    // values in that order. "Piece Size: 32.00 KiB" is reduced to 32, which matches 32768 / 1024.
    std::string shown = run_reference("transmission-show " + file +
                                      " | sed -n -e 's/^  Name: //p' -e 's/^  Created by: //p' -e 's/^  Comment: //p' "
                                      "-e 's/^  Piece Size: \\([0-9]*\\)\\.00 KiB/\\1/p' -e 's/^  Privacy: //p' "
                                      "-e 's/^  \\(http:.*\\)/\\1/p'");
    std::string ours = run("let f = \"" + file + "\"\n"
                           "println(ovp.getStr(f, \"info/name\"))\n"
                           "println(ovp.getStr(f, \"created by\"))\n"
                           "println(ovp.getStr(f, \"comment\"))\n"
                           "println(ovp.getInt(f, \"info/piece length\") / 1024)\n"
                           "println(ovp.getInt(f, \"info/private\") == 1 ? \"Private torrent\" : \"Public torrent\")\n"
                           "println(ovp.getStr(f, \"announce\"))\n");
    EXPECT_EQ(ours, shown) << file;
  }
  std::ifstream in(m, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t commentEnd = whole.find("made by mktorrent") + strlen("made by mktorrent");
  // The cuts fall right behind the comment's text, 3 bytes into what follows, at half the file and
  // before its last byte. The comment must end before the middle of the file for the third to
  // hold.
  for (size_t cut : {commentEnd, commentEnd + 3, whole.size() / 2, whole.size() - 1})
  {
    // The temporary stream is closed at the end of this statement, before the script opens the
    // file; trunc drops the previous cut.
    std::ofstream(folder + "/cut.torrent", std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
    EXPECT_EQ(run("println(ovp.getStr(\"" + folder + "/cut.torrent\", \"comment\"))"), "made by mktorrent\n") << cut;
  }
}

TEST_F(OvpfileParseModule, MissingAndOddFiles)
{
  // Creates the file without writing to it, so the reader gets no bytes at all.
  std::ofstream(folder + "/empty.ovp", std::ios::binary);
  std::ofstream(folder + "/list.ovp", std::ios::binary) << "l1:ae";
  // The length 10 carries the zero byte into the file; the script then sees "a", as the module
  // pushes text up to the first zero.
  std::ofstream(folder + "/zero.ovp", std::ios::binary) << std::string("d1:s3:a\0be", 10);
  EXPECT_EQ(run("println(ovp.getStr(\"" + folder + "/none.ovp\", \"a\"), ovp.getInt(\"" + folder +
                "/none.ovp\", \"a\"), ovp.getStr(\"" + folder + "/empty.ovp\", \"\"), ovp.getStr(\"" + folder +
                "/list.ovp\", \"\"), ovp.getStr(\"" + folder + "/zero.ovp\", \"s\"))"),
    "null null null null a\n");
}
} // namespace
