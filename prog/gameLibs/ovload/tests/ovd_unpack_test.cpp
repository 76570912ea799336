/*
 * Checks the CRC-32 of files on disk and the unpacking of single zip entries into a game folder.
 * Archive writes a real zip file with libzip, reopens it for reading and hands its entries to
 * ovd_unpack_entry; the tests then compare the target's content, time and mode with the entry.
 * What was rewritten cannot be seen in the finished file, so it is read from the captured log. The
 * last tests cover a stop request, entry names that get no target and a link standing at the
 * target's place.
 */
#include "ovd_unpack.h"
#include <ovd_tempFolder.h>

#include <ov_logCapture.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

namespace
{
// Makes repeatable bytes from 0 to 250 that recur every 251 bytes, a period that does not divide 1
// MiB, so neighbouring chunks differ. With seed 5 the first three are 5, 136 and 16.
std::string pattern_bytes(size_t size, int seed)
{
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = char((i * 131 + size_t(seed)) % 251);
  return out;
}

std::string read_all(const OvPath &path)
{
  OvBytes bytes;
  ov_read_file(path, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// A failed ASSERT_TRUE leaves this helper alone: the calling test is marked as failed but runs on.
void put_file(const OvPath &path, const std::string &data)
{
  ov_create_folders(ov_path_parent(path.text()));
  ASSERT_TRUE(ov_write_file(path, data));
}

// An archive of (name, content) entries; a link entry when content starts
// with "->".
class Archive
{
public:
  Archive(const OvPath &path, const std::vector<std::pair<std::string, std::string>> &entries)
  {
    int error = 0;
    zip_t *out = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // libzip reads the source buffers as late as zip_close and, with 0 as the last argument of
    // zip_source_buffer, does not take them over. The strings must therefore stay alive and
    // unchanged until then; unpack() also takes the entry sizes from this copy.
    contents = entries;
    for (const auto &e : contents)
    {
      zip_source_t *src = zip_source_buffer(out, e.second.data(), e.second.size(), 0);
      const zip_int64_t index = zip_file_add(out, e.first.c_str(), src, ZIP_FL_ENC_UTF_8);
      // The upper 16 bits of the external attributes hold the Unix mode, which is what makes the
      // entry a link. Its "->" stays part of the stored content.
      if (e.second.rfind("->", 0) == 0)
        zip_file_set_external_attributes(out, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    }
    // Closing is what writes the archive to disk; the second open reads it back from there.
    zip_close(out);
    archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  }
  ~Archive() { zip_close(archive); }

  // Unpacks entry `index` to target.
  bool unpack(zip_uint64_t index, const OvPath &target, int64_t mtime, const OvEvent &stop, bool executable = false)
  {
    zip_file_t *f = zip_fopen_index(archive, index, 0);
    const bool ok =
      ovd_unpack_entry(f, target, int64_t(contents[index].second.size()), mtime, executable, false, stop);
    zip_fclose(f);
    return ok;
  }

  zip_t *archive = nullptr;
  std::vector<std::pair<std::string, std::string>> contents;
};

bool has_line_starting(const std::vector<std::string> &lines, const std::string &prefix)
{
  for (const std::string &l : lines)
    if (l.rfind(prefix, 0) == 0)
      return true;
  return false;
}
} // namespace

TEST(FileCrc32, MatchesZlibOverWholeFiles)
{
  TempFolder dir;
  // Three whole MiB and a tail of 17 bytes, so that the file does not end on a round size.
  const std::string big = pattern_bytes(3 * 1048576 + 17, 5);
  const struct
  {
    const char *name;
    std::string content;
    uint32_t expected;
  } cases[] = {
    {"check", "123456789", 0xCBF43926u},
    {"empty", "", 0},
    {"several chunks", big, uint32_t(crc32(0, (const Bytef *)big.data(), uInt(big.size())))},
    // The thread's ring still holds the larger file's bytes.
    {"short after a long one", "123456789", 0xCBF43926u},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    put_file(dir.at(c.name), c.content);
    EXPECT_EQ(ovd_file_crc32(dir.at(c.name)), c.expected);
  }
  // A missing file and a folder give 0, the same as an empty file, so a caller cannot tell them
  // apart by the checksum.
  EXPECT_EQ(ovd_file_crc32(dir.at("missing")), 0u);
  EXPECT_EQ(ovd_file_crc32(dir.path), 0u);
}

TEST(UnpackEntry, RewritesOnlyFromTheFirstDifferingChunk)
{
  TempFolder dir;
  const std::string content = pattern_bytes(2 * 1048576 + 1000, 1);
  Archive zip(dir.at("pack.zip"), {{"big.bin", content}, {"small.txt", "hello"}, {"none", ""}});
  OvEvent stop;
  LogCapture log;
  // The first 1 MiB is kept and every byte after it differs: the first is 9 where the entry has
  // 193. Of the 2098152 bytes this leaves 2098152 - 1048576 = 1049576 to rewrite.
  const std::string second_chunk_changed = content.substr(0, 1048576) + pattern_bytes(1048576 + 1000, 9);
  const struct
  {
    const char *name;
    zip_uint64_t index;
    const char *before; // null: the target is missing
    std::string before_content;
    const char *unpacking; // the expected "Unpacking" line, or null when nothing is rewritten
  } cases[] = {
    {"missing target", 0, nullptr, "", "Unpacking 2098152 bytes to "},
    {"same content", 0, "", content, nullptr},
    {"second chunk differs", 0, "", second_chunk_changed, "Unpacking 1049576 bytes to "},
    {"longer target", 1, "", "hello world", "Unpacking 5 bytes to "},
    {"shorter target", 1, "", "he", "Unpacking 5 bytes to "},
    {"empty entry over a file", 2, "", "old", "Unpacking 0 bytes to "},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case has a target of its own. The first one finds no game/sub folder yet, so unpacking
    // has to create it.
    const OvPath target = dir.at(std::string("game/sub/") + c.name);
    if (c.before)
      put_file(target, c.before_content);
    log.clear();
    ASSERT_TRUE(zip.unpack(c.index, target, 1500000000, stop));
    EXPECT_EQ(read_all(target), zip.contents[c.index].second);
    // The time is set also when the content was already right and nothing was rewritten.
    EXPECT_EQ(ov_file_mtime(target), 1500000000);
    EXPECT_EQ(has_line_starting(log.lines(), "Unpacked "), c.unpacking != nullptr);
    if (c.unpacking)
    {
      EXPECT_TRUE(has_line_starting(log.lines(), c.unpacking));
    }
  }
}

// A program unpacked from an "exe" archive can be started: it is made
// executable wherever it can be read, whether it was written, rewritten or
// found already in place; other entries keep the plain file mode.
TEST(UnpackEntry, AnExecutableEntryCanBeStartedAfterwards)
{
  TempFolder dir;
  const std::string program = pattern_bytes(3000, 4);
  Archive zip(dir.at("bin.zip"), {{"bin/game", program}});
  OvEvent stop;
  const struct
  {
    const char *name;
    const char *before; // null: the target is missing
    bool executable;
    mode_t mode;
  } cases[] = {
    {"new program", nullptr, true, 0755},
    {"changed program", "old", true, 0755},
    {"same program", "same", true, 0755},
    {"data entry", nullptr, false, 0644},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    const OvPath target = dir.at(std::string("game/") + c.name);
    if (c.before)
    {
      // "same" is a mark for the program's own bytes; other values are written as they stand.
      put_file(target, std::string(c.before) == "same" ? program : c.before);
      // Starts the file without execute permission, so that 0755 afterwards can come from the
      // unpacking alone, also for the unchanged program.
      chmod(target.c_str(), 0644);
    }
    ASSERT_TRUE(zip.unpack(0, target, 1500000000, stop, c.executable));
    struct stat st = {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
}

TEST(UnpackEntry, StopsWhenAskedAndKeepsTheOldTime)
{
  TempFolder dir;
  Archive zip(dir.at("pack.zip"), {{"a.bin", pattern_bytes(100, 3)}});
  OvEvent stop;
  // The event is set before the call, so even an entry of 100 bytes must be refused.
  stop.set();
  const OvPath target = dir.at("a.bin");
  put_file(target, "old");
  ov_set_file_time(target, 1000);
  EXPECT_FALSE(zip.unpack(0, target, 2000, stop));
  // The old time shows that the target was not finished. Its content is left open here.
  EXPECT_EQ(ov_file_mtime(target), 1000);
}

TEST(UnpackEntry, NamesThatLeaveTheFolderAndLinksHaveNoTarget)
{
  TempFolder dir;
  Archive zip(dir.at("pack.zip"), {{"../evil.txt", "x"}, {"/abs.txt", "x"}, {"a\\..\\b.txt", "x"}, {"c:x", "x"},
                                    {"link", "->/etc/passwd"}, {"folder/", ""}, {"ok/fine.txt", "x"}});
  const OvPath game = dir.at("game");
  // One expected path per entry, in the archive's order; empty means no target. Backslashes count
  // as separators, so a\..\b.txt is refused although it would end up inside the folder.
  const char *const expected[] = {"", "", "", "", "", "", "ok/fine.txt"};
  for (zip_uint64_t i = 0; i < 7; ++i)
  {
    SCOPED_TRACE(zip.contents[i].first);
    const OvPath target = ovd_zip_entry_target(zip.archive, i, game);
    EXPECT_EQ(target.text(), *expected[i] ? ov_path_join(game, expected[i]).text() : "");
  }
}

TEST(UnpackEntry, DoesNotWriteThroughALinkInTheGameFolder)
{
  TempFolder dir;
  Archive zip(dir.at("pack.zip"), {{"a.txt", "new"}});
  put_file(dir.at("outside.txt"), "keep");
  ov_create_folders(dir.at("game"));
  // The target itself is the link here. Unpacking has to fail rather than follow it, or "new"
  // would replace the content of outside.txt.
  ASSERT_EQ(symlink(dir.at("outside.txt").c_str(), dir.at("game/a.txt").c_str()), 0);
  OvEvent stop;
  EXPECT_FALSE(zip.unpack(0, dir.at("game/a.txt"), 0, stop));
  EXPECT_EQ(read_all(dir.at("outside.txt")), "keep");
}
