/*
 * Feeds hand-built bencoded documents to ovd_parse_ovp and checks the record that comes out, from
 * the file list and its tags to the status copy made from it. Tests often parse into the fixture's
 * one record several times, so a parse has to replace what the last one left, and a failed parse
 * has to leave the record reset. The platform settings live outside the record and steer which tag
 * lists a parse reads, so they are reset around each test. The log is captured as well, because a
 * failure is told apart by its line.
 */
#include "ovd_ovp.h"
#include <ovd_testOvp.h>
#include "ovd_testFiles.h"

#include <ovload/ovd_ovpStatus.h>

#include <ovload/ovd_ovpStatus.h>

#include <native_arch.h>
#include <ov_logCapture.h>
#include <ov_text.h>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>

using ben::dict;
using ben::num;
using ben::str;
using ben::strs;

namespace
{
struct OvpReader : ::testing::Test
{
  // The forced platform and the extra keys outlast a record; left set by one test, they would
  // change the tag lists that the next one reads.
  void SetUp() override { ovd_ovp_reset_settings(); }
  void TearDown() override
  {
    ovd_ovp_reset_settings();
    plat::clear_native_arch_override();
  }
  // Without flags neither the pieces nor the extra sections are kept, so tests that look at those
  // pass the matching OVD_OVP_KEEP flag.
  bool parse(const std::string &doc, uint32_t flags = 0) { return ovd_parse_ovp(bytes_of(doc), record, flags); }
  std::vector<std::string> paths() const
  {
    std::vector<std::string> out;
    for (const auto &f : record.files)
      out.push_back(f.path.text());
    return out;
  }
  OvdOvpData record;
  LogCapture log;
};

void expect_reset(const OvdOvpData &r)
{
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.project.empty());
  EXPECT_TRUE(r.infoHash.empty());
  EXPECT_TRUE(r.tagFiles.empty());
  EXPECT_EQ(r.pieceLength, 0);
}
} // namespace

TEST_F(OvpReader, FormatVersionSelectsTheFileList)
{
  const std::string one = ovp_file1("one.txt");
  const struct
  {
    std::string member;
    // Null expects an empty list. A missing version, 1 and -5 all read the format 1 list; 2 and 3
    // both read the format 2 one.
    const char *expected;
  } cases[] = {
    {"", "one.txt"},
    {"11:ovp_versioni1e", "one.txt"},
    {"11:ovp_versioni-5e", "one.txt"},
    // 2^32 + 1 reads as 1 in 32 bits.
    {"11:ovp_versioni4294967297e", "one.txt"},
    {"11:ovp_versioni2e", nullptr},
    {"11:ovp_versioni3e", nullptr},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.member);
    // Format 2 reads "info"."files", which this document lacks: no entries.
    ASSERT_TRUE(parse(ovp_format1({one}, c.member)));
    EXPECT_EQ(paths(), c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
  }
}

TEST_F(OvpReader, RecordFieldsAndInfoHashOverTheExactBytes)
{
  // Keys out of order: a digest over a re-encoding would differ.
  const std::string info = "d4:name4:game12:piece lengthi32768e6:pieces20:" + std::string(20, 'x') + "5:files" +
                           ben::list({ovp_file2({"a.bin"})}) + "e";
  const std::string doc = "d4:info" + info + "3:ovp" +
                          dict({{"folder", str("G")}, {"ovp_version", num(2)}, {"project", str("p")},
                            {"version", str("v9")}}) +
                          "e";
  ASSERT_TRUE(parse(doc, OVD_OVP_KEEP_PIECES));
  // The digest is taken over the slice of the document that holds "info", from its 'd' to its 'e',
  // and not over values written out again.
  EXPECT_EQ(ov_hex_lower(record.infoHash.data(), record.infoHash.size()),
    ov_sha1_hex((const uint8_t *)info.data(), info.size()));
  EXPECT_EQ(record.project, "p");
  EXPECT_EQ(record.version, "v9");
  EXPECT_EQ(record.name, "game");
  EXPECT_EQ(record.folder.text(), "G");
  EXPECT_EQ(record.pieceLength, 32768);
  EXPECT_EQ(record.pieces, bytes_of(std::string(20, 'x')));
  ASSERT_EQ(record.files.size(), 1u);
  // A format 2 digest is 20 raw bytes in the document and is kept as hex text, two characters a
  // byte, hence 40.
  EXPECT_EQ(record.files[0].hash, std::string(40, '1'));
  // The time itself depends on the machine's load; its form and the single line do not.
  // "<path>.ovp parsed for <digits>.<three digits> seconds"; no std::regex,
  // whose inlined code GCC 12 warns about at the sanitizer tree's -O1.
  const auto timing = [](const std::string &line) {
    const std::string mark = ".ovp parsed for ", unit = " seconds";
    const size_t at = line.find(mark);
    // The size check keeps the mark and the unit from overlapping; without it the length passed to
    // substr below could wrap around.
    if (at == std::string::npos || line.size() < at + mark.size() + unit.size() ||
        line.compare(line.size() - unit.size(), unit.size(), unit) != 0)
      return false;
    const std::string number = line.substr(at + mark.size(), line.size() - unit.size() - at - mark.size());
    // For "0.012" the dot is at 1 and the size is 5, which is dot + 4: at least one digit before
    // the dot and exactly three after it.
    const size_t dot = number.find('.');
    return dot != std::string::npos && dot > 0 && number.size() == dot + 4 &&
           number.find_first_not_of("0123456789.") == std::string::npos && number.find('.', dot + 1) == std::string::npos;
  };
  int timingLines = 0;
  for (const std::string &line : log.lines())
    timingLines += timing(line);
  EXPECT_EQ(timingLines, 1);
}

TEST_F(OvpReader, FailuresLeaveTheRecordResetWithOneLine)
{
  // The number in a message is the entry's place in the document, pad files included: "z" after
  // one pad file is file #1. The "too deep" document is well-formed bencode, 5000 lists inside
  // each other, and is refused for its nesting alone.
  const struct
  {
    const char *name;
    std::string doc;
    const char *line;
  } cases[] = {
    {"format 1 without files", ovp_format1({}), "No files node found"},
    {"format 1 empty path", ovp_format1({ovp_file1("")}), "No file name found for file #0"},
    {"format 1 empty hash", ovp_format1({ovp_file1("a", "")}), "No hash found for file #0 a"},
    {"format 1 zero size", ovp_format1({ovp_file1("a", "h", 0)}), "No file size found for file #0 a"},
    {"format 2 zero length", ovp_format2({ovp_file2({"d", "x.bin"}, 0)}), "No file size found for file #0 d/x.bin"},
    {"format 2 short digest after a pad file", ovp_format2({ovp_pad_file(), ovp_file2({"z"}, 1, std::string(19, 'a'))}),
      "Wrong hash entry size 19 for file #1 z"},
    {"format 2 no path", ovp_format2({ovp_file2({})}), "No file name found for file #0"},
    {"truncated", ovp_format2({ovp_file2({"a"})}).substr(0, 40), "Package description is not valid bencode"},
    {"too deep", std::string(5000, 'l') + std::string(5000, 'e'), "Package description is not valid bencode"},
    {"overflowing integer", "d3:ovpd11:ovp_versioni99999999999999999999999eee", "Package description is not valid bencode"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The whole log is compared below, so the line of the previous case has to go first.
    log.clear();
    // An empty record would pass expect_reset even if the failing parse never touched it; this
    // value shows that the parse cleared it.
    record.project = "stale";
    EXPECT_FALSE(parse(c.doc, OVD_OVP_KEEP_PIECES | OVD_OVP_KEEP_SECTIONS));
    expect_reset(record);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(OvpReader, PathsThatCouldLeaveTheGameFolderAreRefused)
{
  const struct
  {
    const char *name;
    // Format 2 gives a path as a list of components. A separator inside one of them would turn it
    // into several once joined, so it is refused like "..".
    std::vector<std::string> path;
  } format2_cases[] = {
    {"parent", {"..", "x"}},
    {"parent deep", {"a", "..", "..", "x"}},
    {"dot", {".", "x"}},
    {"empty component", {"a", "", "b"}},
    {"leading empty", {"", "etc", "passwd"}},
    {"slash inside", {"a/../../b"}},
    {"backslash", {"a\\b"}},
    {"drive", {"c:", "x"}},
    {"nul", {std::string("a\0b", 3)}},
  };
  for (const auto &c : format2_cases)
  {
    SCOPED_TRACE(c.name);
    // A good entry comes before the bad one, so a reader that kept what it had read up to the
    // failure would be caught by expect_reset.
    EXPECT_FALSE(parse(ovp_format2({ovp_file2({"ok"}), ovp_file2(c.path)})));
    expect_reset(record);
  }
  // Format 1 gives the path as one text, so the same rules apply after splitting: "a/" ends in an
  // empty component, and "C:x" names a drive without any slash.
  for (const char *p : {"/etc/passwd", "../x", "a/./b", "a/", "a\\..\\b", "C:x"})
  {
    SCOPED_TRACE(p);
    EXPECT_FALSE(parse(ovp_format1({ovp_file1(p)})));
  }
  // Two entries that one case-insensitive file system would keep as one.
  EXPECT_FALSE(parse(ovp_format2({ovp_file2({"Data", "A.bin"}), ovp_file2({"data", "a.BIN"})})));
  // The bytes are the UTF-8 forms of capital and small a with diaeresis: the comparison has to
  // fold case beyond ASCII.
  EXPECT_FALSE(parse(ovp_format1({ovp_file1("x/\xc3\x84.txt"), ovp_file1("x/\xc3\xa4.txt")})));
  // Archive parts are paths in the game folder too.
  const std::string exe_tag = ovp_tags({{"exe", {{"", {"*.zip"}}}}});
  EXPECT_FALSE(parse(ovp_format2({ovp_file2({"p.zip"}, 10, std::string(20, 'a'),
                                  {{"zip", num(5)}, {"zipp", strs({"../../evil"})}})},
    exe_tag)));
  // Dots are refused only as a whole "." or ".." component; inside or at the start of a longer
  // name they are ordinary characters.
  EXPECT_TRUE(parse(ovp_format2({ovp_file2({"a..b", "c.d"}), ovp_file2({".hidden"})})));
}

TEST_F(OvpReader, PadFilesAreSkippedButCounted)
{
  const std::string tags = ovp_tags({{"t", {{"", {"*"}}}}});
  ASSERT_TRUE(parse(ovp_format2({ovp_file2({"a"}), ovp_pad_file(), ovp_file2({"b"})}, tags)));
  EXPECT_TRUE(record.hasPadFiles);
  EXPECT_EQ(paths(), (std::vector<std::string>{"a", "b"}));
  // Tag lists index record.files, not the document: "b" is the third entry there but index 1 here,
  // since the pad file takes no place.
  EXPECT_EQ(record.tagFiles["t"], (std::vector<uint32_t>{0, 1}));
  // Parsing into the same record again shows that hasPadFiles is cleared and not just set.
  ASSERT_TRUE(parse(ovp_format2({ovp_file2({"a"})})));
  EXPECT_FALSE(record.hasPadFiles);
}

TEST_F(OvpReader, PlatformListsFollowTheMachineAndTheSettings)
{
  const std::string tags = ovp_tags({
    {"exe", {{"", {"any.exe"}}, {"pc", {"pc.exe"}}, {"win64", {"w64.exe"}}, {"win64arm", {"arm.exe"}}, {"linux", {"l.exe"}}}},
    {"other", {{"", {"any.exe"}}, {"win64", {"w64.exe"}}, {"linux", {"l.exe"}}}},
  });
  const std::vector<std::string> files = {
    ovp_file2({"any.exe"}), ovp_file2({"pc.exe"}), ovp_file2({"w64.exe"}), ovp_file2({"arm.exe"}), ovp_file2({"l.exe"})};
  const struct
  {
    const char *name;
    plat::Arch arch;
    bool force_pc;
    const char *extra;
    // The numbers are places in the files list above: any.exe 0, pc.exe 1, w64.exe 2, arm.exe 3,
    // l.exe 4. A tag uses the machine's own list, then "pc", then the unnamed one. On arm64 "exe"
    // therefore gives 3, while "other", with neither win64arm nor pc, falls back to 0 and does not
    // borrow the win64 list.
    std::map<std::string, std::vector<uint32_t>> expected;
  } cases[] = {
    {"x64", plat::Arch::X64, false, nullptr, {{"exe", {2}}, {"other", {2}}}},
    {"arm64", plat::Arch::Arm64, false, nullptr, {{"exe", {3}}, {"other", {0}}}},
    {"other processor", plat::Arch::Other, false, nullptr, {{"exe", {1}}, {"other", {0}}}},
    {"forced pc on x64", plat::Arch::X64, true, nullptr, {{"exe", {1}}, {"other", {0}}}},
    // An extra key adds lists to the exe and bin tags only.
    {"extra key", plat::Arch::X64, false, "linux", {{"exe", {2, 4}}, {"other", {2}}}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Settings carry over from parse to parse: without this reset the extra key case would still
    // have pc forced and give 1 and 4 instead of 2 and 4.
    ovd_ovp_reset_settings();
    plat::set_native_arch_override(c.arch);
    if (c.force_pc)
      ovd_ovp_force_pc_platform();
    if (c.extra)
      ovd_ovp_add_extra_platform_key(c.extra);
    ASSERT_TRUE(parse(ovp_format2(files, tags)));
    EXPECT_EQ(record.tagFiles, c.expected);
  }
  // Without any win64 list every machine reads "pc".
  plat::set_native_arch_override(plat::Arch::Arm64);
  ovd_ovp_reset_settings();
  ASSERT_TRUE(parse(ovp_format2(files, ovp_tags({{"exe", {{"pc", {"pc.exe"}}}}}))));
  EXPECT_EQ(record.tagFiles["exe"], std::vector<uint32_t>{1});
}

TEST_F(OvpReader, TagsGiveKindsPacksAndFlags)
{
  const std::string tags = ovp_tags({
    {"app", {{"", {"as.dat"}}}},
    {"bin", {{"", {"be.dat"}}}},
    {"exe", {{"", {"be.dat"}}}},
    {"ignorable", {{"", {"*.log"}}}},
    {"pack_Hd", {{"", {"hd/*"}}}},
    {"pack_Empty", {{"", {}}}},
    {"pack_", {{"", {"*.log"}}}},
    {"sign", {{"", {"as.dat"}}}},
  });
  ASSERT_TRUE(parse(ovp_format2(
    {ovp_file2({"as.dat"}), ovp_file2({"be.dat"}), ovp_file2({"x.log"}), ovp_file2({"hd", "t.dds"})}, tags)));
  // "pack_Empty" matches no file and "pack_" has no name after the prefix, so neither counts as a
  // pack, though x.log matches the second.
  EXPECT_EQ(record.packs, (std::set<std::string>{"Hd"}));
  // A file under two kind tags ends with a single kind: as.dat is under app and sign and becomes
  // sign, be.dat is under bin and exe and becomes exe. The pack and ignorable tags give no kind.
  const struct
  {
    int32_t kind;
    bool has_kind, in_pack, ignorable;
  } expected[] = {
    {OVD_KIND_SIGN, true, false, false},
    {OVD_KIND_EXE, true, false, false},
    {OVD_KIND_NONE, false, false, true},
    {OVD_KIND_NONE, false, true, false},
  };
  ASSERT_EQ(record.files.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(record.files[i].kind, expected[i].kind);
    EXPECT_EQ(record.files[i].hasKind, expected[i].has_kind);
    EXPECT_EQ(record.files[i].inPack, expected[i].in_pack);
    EXPECT_EQ(record.files[i].ignorable, expected[i].ignorable);
  }
  // One matching tag is enough, whatever else is asked for, but tag names are compared with their
  // case.
  EXPECT_TRUE(record.files[3].hasAnyTag({"nope", "pack_Hd"}));
  EXPECT_FALSE(record.files[3].hasAnyTag({"pack_hd"}));
}

TEST_F(OvpReader, PatternsMatchWholePathsAndFileNames)
{
  // A pattern without a slash is held against the file name in any folder, one with a slash
  // against the whole path, and case is ignored in both. "a.dll" and "A.DLL" are thus one pattern
  // and list each file once. "?.txt" takes exactly one character, so it finds x/z/b.txt but not
  // ab.txt.
  const std::string tags = ovp_tags({
    {"dll", {{"", {"*.dll"}}}},
    {"named", {{"", {"a.dll", "A.DLL"}}}},
    {"whole", {{"", {"x/y/a.dll", "x/*/b.*"}}}},
    {"q", {{"", {"?.txt"}}}},
  });
  ASSERT_TRUE(parse(ovp_format2({ovp_file2({"a.dll"}), ovp_file2({"bin", "a.dll"}), ovp_file2({"x", "y", "A.dll"}),
                                  ovp_file2({"x", "z", "b.txt"}), ovp_file2({"ab.txt"})},
    tags)));
  const std::map<std::string, std::vector<uint32_t>> expected = {
    {"dll", {0, 1, 2}}, {"named", {0, 1, 2}}, {"whole", {2, 3}}, {"q", {3}}};
  EXPECT_EQ(record.tagFiles, expected);
  EXPECT_EQ(record.files[2].tags, (std::set<std::string>{"dll", "named", "whole"}));
}

TEST_F(OvpReader, FileMatchedTwiceUnderOneTagIsListedTwice)
{
  const std::string tags = ovp_tags({{"t", {{"", {"*.bin", "d/x.bin"}}}}});
  ASSERT_TRUE(parse(ovp_format2({ovp_file2({"d", "x.bin"})}, tags)));
  // Both patterns hit the one file, "*.bin" by its name and "d/x.bin" by its path, and each adds
  // its index. Whoever counts files from such a list has to allow for repeats.
  EXPECT_EQ(record.tagFiles["t"], (std::vector<uint32_t>{0, 0}));
}

TEST_F(OvpReader, SectionsOnlyWithTheirFlag)
{
  // "4:listle" is the key "list" with an empty list as its value. Such a value is kept as a
  // section with no bytes, while a string keeps its text.
  const std::string doc = ovp_format2({ovp_file2({"a"})}, "de", "4:note" + str("hi") + "4:listle");
  const std::string signed_doc = doc.substr(0, doc.size() - 1) + "4:sign" + str("SIG") + "e";
  ASSERT_TRUE(parse(signed_doc, 0));
  EXPECT_TRUE(record.sections.empty());
  EXPECT_TRUE(record.pieces.empty());
  ASSERT_TRUE(parse(signed_doc, OVD_OVP_KEEP_SECTIONS));
  const std::map<std::string, OvBytes> expected = {
    {"list", {}}, {"note", bytes_of("hi")}, {"sign", bytes_of("SIG")}};
  // The maps are compared whole, so keys that the reader handles itself, such as "info", must not
  // show up as sections.
  EXPECT_EQ(record.sections, expected);
}

TEST_F(OvpReader, StatusCopyListsArchivePartsAfterTheEntries)
{
  const std::string tags = ovp_tags({{"exe", {{"", {"*.zip"}}}}, {"pack_Hd", {{"", {"*"}}}}, {"pack_hd", {{"", {"*"}}}}});
  ASSERT_TRUE(parse(ovp_format2({ovp_file2({"plain"}, 4),
                                  ovp_file2({"d", "p.zip"}, 10, std::string(20, 'a'),
                                    {{"zip", num(99)}, {"zipp", strs({"a.txt", "", "sub/b.txt"})}})},
    tags)));
  // Set by hand so that the parts below can be seen to take over the state of their archive.
  record.files[1].state = OV2_FILE_TO_DOWNLOAD;
  std::unique_ptr<OvdOvpStatus, void (*)(OvdOvpStatus *)> status(new OvdOvpStatus, [](OvdOvpStatus *s) { s->release(); });
  status->assign(record);
  // Two entries and two parts: the empty name in "zipp" gets no place.
  ASSERT_EQ(status->getFileCount(), 4u);
  IOvmira2OvpFile *zip = status->getFile(1);
  EXPECT_STREQ(zip->getPath(), "d/p.zip");
  // The size comes from the entry's "zip" number, the length from the entry itself. An entry
  // without that number, like "plain", reports its length as its size.
  EXPECT_EQ(zip->getSize(), 99);
  EXPECT_EQ(zip->getLength(), 10);
  EXPECT_EQ(zip->getKind(), OVD_KIND_EXE);
  EXPECT_EQ(status->getFile(0)->getSize(), 4);
  EXPECT_EQ(zip->getTagCount(), 3u);
  EXPECT_STREQ(zip->getTag(0), "exe");
  EXPECT_EQ(zip->getTag(3), nullptr);
  EXPECT_TRUE(zip->inPack("Hd"));
  EXPECT_FALSE(zip->inPack("HD"));
  EXPECT_FALSE(zip->inPack(""));
  EXPECT_FALSE(zip->inPack(nullptr));
  IOvmira2Strings *packs = zip->getPacks();
  ASSERT_NE(packs, nullptr);
  // "Hd" and "hd" count as one pack in this list, under the later spelling, although inPack tells
  // the two apart.
  EXPECT_EQ(packs->count(), 1u);
  EXPECT_STREQ(packs->at(0), "hd");
  EXPECT_EQ(packs->at(1), nullptr);
  packs->release();
  const struct
  {
    const char *path;
    int32_t parent;
  } parts[] = {{"a.txt", 1}, {"sub/b.txt", 1}};
  for (int i = 0; i < 2; ++i)
  {
    IOvmira2OvpFile *part = status->getFile(2 + i);
    EXPECT_STREQ(part->getPath(), parts[i].path);
    EXPECT_EQ(part->getParent(), parts[i].parent);
    EXPECT_EQ(part->getState(), OV2_FILE_TO_DOWNLOAD);
    // A part has no length of its own, so adding up the lengths counts an archive just once.
    EXPECT_EQ(part->getLength(), 0);
  }
  EXPECT_EQ(status->getFile(4), nullptr);
  // The copy owns its tag texts: it outlives a copied-from File.
  OvdOvpStatus::File copy;
  {
    OvdOvpStatus::File source = *static_cast<OvdOvpStatus::File *>(zip);
    copy = source;
  }
  EXPECT_STREQ(copy.getTag(2), "pack_hd");
}

TEST_F(OvpReader, SettingsChangingDuringParsesAreSafe)
{
  const std::string doc = ovp_format2({ovp_file2({"a.exe"})}, ovp_tags({{"exe", {{"", {"*.exe"}}}}}));
  // None of these keys has a list in the document, so the parse results don't depend on how the
  // two threads interleave; only unguarded access to the settings could disturb them.
  std::thread writer([] {
    const char *const keys[] = {"k0", "k1", "k2"};
    for (int i = 0; i < 2000; ++i)
      ovd_ovp_add_extra_platform_key(keys[i % 3]);
  });
  for (int i = 0; i < 200; ++i)
  {
    OvdOvpData r;
    EXPECT_TRUE(ovd_parse_ovp(bytes_of(doc), r, 0));
  }
  // The thread has to end before TearDown resets the settings, and destroying a joinable
  // std::thread would terminate the program.
  writer.join();
}

TEST_F(OvpReader, LoadNamesTheFileItCannotRead)
{
  EXPECT_FALSE(ovd_load_ovp_file(OvPath("/nonexistent/x.ovp"), record, 0));
  ASSERT_FALSE(log.lines().empty());
  // Just the last line is compared, which leaves room for lines logged earlier in the attempt.
  EXPECT_EQ(log.lines().back(), "Couldn't load file /nonexistent/x.ovp");
}
