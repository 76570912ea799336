// Extraction of update archives into the unpack folder, against archives
// made by the zip program and by libzip.
#include "bootrel_test_kit.h"
#include "bootrel_settings.h"
#include "update_archive.h"

#include <logCapture.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace bootrel;

namespace
{
// Both entries act on the archive below: keep.cfg is installed already and must be left out, and
// tools\tool.sh, packed as 0644 under tools/tool.sh, must come out as 0755. The backslash checks
// that manifest paths match archive names written with slashes.
const char MANIFEST[] = "only_if_not_exist{ f:t=\"keep.cfg\" }\nexecutables{ e:t=\"tools\\tool.sh\" }\n";

// A launcher folder with the unpack folder inside it. The members are initialised in the order
// they are declared, and dir has to come first because both paths are built from it.
struct UnpackFolders
{
  TempDir dir{"bootrel_unpack"};
  std::string launcher = dir.file("launcher"), unpack = dir.file("launcher/update/latest");

  UnpackFolders()
  {
    set_config_reader_lenient();
    // Creates the launcher folder as well, since that is a parent of the unpack folder.
    std::filesystem::create_directories(unpack);
  }
  bool unpack_(const std::string &archive, UpdateArchive &out, const UnpackLimits &limits = UnpackLimits())
  {
    return unpack_update_archive(OvPath(archive), OvPath(launcher), OvPath(unpack), out, limits);
  }
  std::string unpacked(const std::string &name) const { return read_file(unpack + "/" + name); }
  unsigned mode(const std::string &path) const
  {
    // A link is examined itself, not its target. A missing file gives 0, which matches none of the
    // expected modes.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
  }
};

// The result points into the archive's own list, so it is good only as long as that list is not
// changed. Null means the entry was not listed.
const UnpackedFile *findFile(const UpdateArchive &a, const std::string &name)
{
  for (const UnpackedFile &f : a.files)
    if (f.name == name)
      return &f;
  return nullptr;
}
} // namespace

TEST(UpdateArchive, EntriesAreExtractedWithTheirModesAndComparedWithWhatIsInstalled)
{
  UnpackFolders f;
  // Each installed file sets up one outcome: launcher has other bytes, same.txt is identical,
  // mode.txt has the same bytes with other permissions, and keep.cfg is shielded by the manifest.
  write_tree(f.launcher, {{"launcher", {"v1 launcher", 0755}}, {"same.txt", {"same bytes"}}, {"keep.cfg", {"user's"}},
                           {"mode.txt", {"same bytes", 0600}}});
  const std::string archive = make_update_archive(f.dir.path, "v2.zip",
    {{"launcher", {"v2 launcher", 0755}}, {"same.txt", {"same bytes"}}, {"keep.cfg", {"shipped"}},
      {"mode.txt", {"same bytes", 0644}}, {"tools/tool.sh", {"#!/bin/sh\n", 0644}}, {"new/deep/file.txt", {"new"}},
      {"sub/.delete", {"an ordinary file here"}}, {"empty.txt", {""}}, {"package.blk", {MANIFEST}},
      {".delete", {" old.dll \r\n\n*.tmp\n"}}});
  ASSERT_FALSE(archive.empty());
  UpdateArchive a;
  ASSERT_TRUE(f.unpack_(archive, a));
  EXPECT_TRUE(a.hasManifest);
  EXPECT_EQ(a.manifest, MANIFEST);
  // The .delete text has blanks, a carriage return and an empty line; the lines are trimmed and
  // the empty one is dropped.
  EXPECT_EQ(a.deleteLines, (std::vector<std::string>{"old.dll", "*.tmp"}));

  const struct
  {
    const char *name;
    bool isNew, unchanged;
    // The mode after the manifest has been applied, not the one stored in the archive:
    // tools/tool.sh is packed as 0644 and expected as 0755.
    unsigned mode;
  } expected[] = {
    {"launcher", false, false, 0755},
    {"same.txt", false, true, 0644},
    {"mode.txt", false, false, 0644}, // same bytes, another mode: changed
    {"tools/tool.sh", true, false, 0755},
    {"new/deep/file.txt", true, false, 0644},
    {"sub/.delete", true, false, 0644},
  };
  // Ten entries were packed and six are listed. The others are keep.cfg, the empty file, and the
  // manifest and .delete at the root; sub/.delete is listed because that name has a meaning at the
  // root alone.
  EXPECT_EQ(a.files.size(), std::size(expected));
  for (const auto &e : expected)
  {
    const UnpackedFile *file = findFile(a, e.name);
    ASSERT_TRUE(file) << e.name;
    EXPECT_EQ(file->isNew, e.isNew) << e.name;
    EXPECT_EQ(file->unchanged, e.unchanged) << e.name;
    EXPECT_EQ(file->mode, e.mode) << e.name;
    // An unchanged file is not written to the unpack folder, so there is no mode to read there.
    if (!e.unchanged)
    {
      EXPECT_EQ(f.mode(f.unpack + "/" + e.name), e.mode) << e.name;
    }
  }
  EXPECT_EQ(f.unpacked("launcher"), "v2 launcher");
  EXPECT_NE(access((f.unpack + "/same.txt").c_str(), F_OK), 0) << "an unchanged file needs no copy";
  EXPECT_FALSE(findFile(a, "keep.cfg")) << "only_if_not_exist with the file installed";
  EXPECT_FALSE(findFile(a, "empty.txt"));
  EXPECT_NE(access((f.unpack + "/package.blk").c_str(), F_OK), 0);
  EXPECT_NE(access((f.unpack + "/.delete").c_str(), F_OK), 0);
  EXPECT_EQ(read_file(f.launcher + "/launcher"), "v1 launcher") << "nothing installed is touched";
}

TEST(UpdateArchive, HostileNamesArePassedOverAndNothingIsWrittenOutsideTheUnpackFolder)
{
  UnpackFolders f;
  TempDir outside("bootrel_outside");
  const std::string archive = f.dir.file("hostile.zip");
  // One acceptable name among four refused ones shows that refused entries are passed over one by
  // one and the rest is still extracted. Its backslash is turned into a slash, so it lands in a
  // folder named ok.
  ASSERT_TRUE(write_raw_zip(archive, {{"../escape.txt", "x"}, {"/etc/absolute.txt", "x"}, {"a/../../escape2.txt", "x"},
                                       {"C:\\Windows\\win.ini", "x"}, {"ok\\slashes.txt", "fine"}}));
  const TreeSnapshot before = snapshot_tree(f.dir.path), outsideBefore = snapshot_tree(outside.path);
  UpdateArchive a;
  LogCapture log;
  ASSERT_TRUE(f.unpack_(archive, a));
  ASSERT_EQ(a.files.size(), 1u);
  EXPECT_EQ(a.files[0].name, "ok/slashes.txt");
  EXPECT_EQ(f.unpacked("ok/slashes.txt"), "fine");
  EXPECT_TRUE(log.contains("Skipped ../escape.txt: its name is has a '..' part"));
  EXPECT_TRUE(log.contains("Skipped /etc/absolute.txt: its name is absolute"));
  TreeSnapshot after = snapshot_tree(f.dir.path);
  // Take out the one folder and file that may be new. Whatever else differs from the first
  // snapshot was written where it should not be.
  after.erase("launcher/update/latest/ok");
  after.erase("launcher/update/latest/ok/slashes.txt");
  after.erase("hostile.zip");
  TreeSnapshot expectedBefore = before;
  expectedBefore.erase("hostile.zip");
  EXPECT_EQ(after, expectedBefore) << tree_difference(after, expectedBefore);
  EXPECT_EQ(snapshot_tree(outside.path), outsideBefore);
}

TEST(UpdateArchive, LinksCaseTwinsAndLinkedFoldersFailTheWholeArchive)
{
  TempDir outside("bootrel_outside");
  const struct
  {
    const char *what;
    std::vector<RawEntry> entries;
    bool linkedFolder;
  } cases[] = {
    {"a link entry", {{"a.txt", "a"}, {"link", "/etc/passwd", 0120777}}, false},
    {"names that differ in letter case", {{"Readme.txt", "a"}, {"readme.TXT", "b"}}, false},
    {"the same name twice", {{"x/y.txt", "a"}, {"x\\y.txt", "b"}}, false},
    {"a linked folder on the way", {{"data/file.txt", "a"}}, true},
  };
  for (const auto &c : cases)
  {
    // New folders each time, so that the link made for the last case and files from an earlier
    // archive cannot decide another case's result.
    UnpackFolders f;
    if (c.linkedFolder)
    {
      // The entry data/file.txt would now lead through the launcher folder into outside, which has
      // to stay empty.
      ASSERT_EQ(symlink(outside.path.c_str(), (f.launcher + "/data").c_str()), 0);
    }
    const std::string archive = f.dir.file("bad.zip");
    ASSERT_TRUE(write_raw_zip(archive, c.entries)) << c.what;
    UpdateArchive a;
    EXPECT_FALSE(f.unpack_(archive, a)) << c.what;
    EXPECT_TRUE(snapshot_tree(outside.path).empty()) << c.what;
  }
}

TEST(UpdateArchive, ArchivesBeyondTheLimitsOrThatLieAboutTheirSizesFail)
{
  UnpackFolders f;
  const std::string archive = make_update_archive(f.dir.path, "three.zip",
    {{"a.txt", {"0123456789"}}, {"b.txt", {"0123456789"}}, {"c.txt", {"0123456789"}}}, false);
  UpdateArchive a;
  // Both limits are inclusive: three entries of ten bytes fit {3, 30} exactly, and one less on
  // either side fails. The archive was made without a signature, so this also shows that unpacking
  // does not ask for one.
  EXPECT_TRUE(f.unpack_(archive, a, {3, 30}));
  EXPECT_FALSE(f.unpack_(archive, a, {2, 30})) << "entries";
  EXPECT_FALSE(f.unpack_(archive, a, {3, 29})) << "declared bytes";

  // A deflated entry whose headers declare less than it inflates to.
  const std::string liar = f.dir.file("liar.zip");
  ASSERT_TRUE(write_raw_zip(liar, {{"big.txt", std::string(100000, 'z')}}));
  std::string bytes = read_bytes(liar);
  const uint32_t declared = 1000;
  // The body sets the position to npos, so it runs at most once, for the first local header. The
  // size of the inflated data is stored 22 bytes into that header.
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = std::string::npos)
    memcpy(&bytes[at + 22], &declared, 4);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The central directory holds its own copy of the size, at offset 24. Both are changed to the
  // same 1000, so the headers agree with each other and only the inflated data, 100000 bytes,
  // contradicts them.
  memcpy(&bytes[central + 24], &declared, 4);
  ASSERT_TRUE(write_bytes(liar, bytes));
  // The successful run above left its files here; start again from an empty folder.
  std::filesystem::remove_all(f.unpack);
  std::filesystem::create_directories(f.unpack);
  EXPECT_FALSE(f.unpack_(liar, a));

  // An empty file, a local header signature followed by junk, and an end record cut off after its
  // signature.
  for (const char *broken : {"", "PK\x03\x04 not really", "PK\x05\x06"})
  {
    const std::string path = f.dir.file("broken.zip");
    ASSERT_TRUE(write_bytes(path, broken));
    EXPECT_FALSE(f.unpack_(path, a)) << broken;
  }
}
