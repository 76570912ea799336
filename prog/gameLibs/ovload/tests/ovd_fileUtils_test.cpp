/*
 * Checks the file helpers around a description file: saving it with backups, the list of files
 * still to update, the folder of retired files, the contents cache, and the copy, time and digest
 * functions below them. Most tests build a small tree in a temporary folder, call a helper and
 * compare names, contents or times on disk. The two that fill a disk or kill a save run the work
 * in a forked child, so the parent can judge what is left.
 */
#include "ovd_fileUtils.h"
#include <ovd_tempFolder.h>
#include "ovd_testFiles.h"

#include <ovload/ovd_obsolete.h>
#include <ovload/ovd_ovpFile.h>

#include <ov_logCapture.h>

#include <gtest/gtest.h>
#include <thread>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string read_all(const OvPath &path)
{
  OvBytes bytes;
  ov_read_file(path, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// Tests compare the answer as a whole and by index, so they rely on the names coming in sorted
// order: "x.ovp" stands before "x_old.ovp".
std::vector<std::string> names_in(const OvPath &folder)
{
  std::vector<std::string> out;
  for (const OvPath &p : ov_find_files(folder, "*", false))
    out.push_back(ov_path_file_name(p.text()).text());
  return out;
}

// Runs `body` in a child process and answers its exit code (-signal when
// it was killed), so a failing or crashing case cannot take the runner down.
template <class Body>
int in_child(Body body)
{
  // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
  // stdio buffers it inherited from the test runner.
  const pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
} // namespace

TEST(DescriptionFiles, NamesBesideADescription)
{
  // A closing ".ovp" is cut before "_old.ovp" is added, and only that one: "x.y.ovp" keeps its
  // "x.y". The resume and update names are simply appended to the full name.
  const struct
  {
    const char *ovp, *backup;
  } cases[] = {{"/g/x.ovp", "/g/x_old.ovp"}, {"/g/x", "/g/x_old.ovp"}, {"/g/x.y.ovp", "/g/x.y_old.ovp"}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.ovp);
    EXPECT_EQ(ovd_ovp_backup_path(OvPath(c.ovp)).text(), c.backup);
    EXPECT_EQ(ovd_resume_path(OvPath(c.ovp)).text(), std::string(c.ovp) + ".resume");
    EXPECT_EQ(ovd_update_path(OvPath(c.ovp)).text(), std::string(c.ovp) + ".update");
  }
}

TEST(DescriptionFiles, SavingKeepsTheOldOneAsBackupAndRotatesTheOlder)
{
  TempFolder dir;
  const OvPath ovp = dir.at("x.ovp");
  ASSERT_TRUE(ovd_save_new_ovp(ovp, bytes_of("first")));
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"x.ovp"});
  ASSERT_TRUE(ovd_save_new_ovp(ovp, bytes_of("second")));
  // The third save finds a backup already there: "first" moves on to a name with a further suffix,
  // "second" becomes x_old.ovp, and "third" is the description.
  ASSERT_TRUE(ovd_save_new_ovp(ovp, bytes_of("third")));
  const std::vector<std::string> names = names_in(dir.path);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(read_all(ovp), "third");
  EXPECT_EQ(read_all(dir.at("x_old.ovp")), "second");
  // Only the beginning is compared, as the test does not fix what the suffix is.
  EXPECT_EQ(names[2].rfind("x_old.ovp.", 0), 0u);
  EXPECT_EQ(read_all(dir.at(names[2])), "first");

  ov_write_file(dir.at("x_old.ovp.1"), "1");
  // Clearing removes both suffixed backups and keeps the latest one, x_old.ovp.
  ovd_remove_old_ovp_backups(ovp);
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"x.ovp", "x_old.ovp"}));
}

TEST(DescriptionFiles, AFullDiskLeavesTheDescriptionWhole)
{
  TempFolder dir;
  const std::string old_text(3000, 'o');
  // The exit code tells what went wrong: 77 no private mount, 2 the first save failed, 3 a save
  // without room claimed success, 4 the old text was damaged. Making the mounts private first
  // keeps the tmpfs from spreading outside the child's namespace, and it goes away with the child.
  const int rc = in_child([&] {
    // A private 64 KiB tmpfs over the test folder, filled to the last byte.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") != 0)
      return 77;
    const OvPath ovp = dir.at("game.ovp");
    if (!ovd_save_new_ovp(ovp, bytes_of(old_text)))
      return 2;
    {
      const std::string block(4096, 'f');
      FILE *filler = fopen(dir.at("filler").c_str(), "wb");
      // Flushing after every block brings the full disk to light inside the loop instead of
      // leaving data in the stdio buffer.
      while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0)
      {
      }
      fclose(filler);
    }
    // 100000 bytes would not fit even into an empty 64 KiB file system, so this save has to fail.
    if (ovd_save_new_ovp(ovp, bytes_of(std::string(100000, 'n'))))
      return 3;
    return read_all(ovp) == old_text ? 0 : 4;
  });
  if (rc == 77)
    GTEST_SKIP() << "no private tmpfs without root";
  EXPECT_EQ(rc, 0);
}

TEST(DescriptionFiles, AKilledSaveLeavesOneWholeDescription)
{
  TempFolder dir;
  const OvPath ovp = dir.at("game.ovp");
  // Different letters and lengths make a mixed or cut-off file differ from both texts.
  const std::string a(300000, 'a'), b(200000, 'b');
  ASSERT_TRUE(ovd_save_new_ovp(ovp, bytes_of(a)));
  // Rounds short enough to stop a save between its steps, again and again:
  // a backup left linked to the description by one round meets the next.
  for (int round = 0; round < 40; ++round)
  {
    const pid_t pid = fork();
    if (pid == 0)
    {
      ov_log_set_sink(nullptr);
      // Saves without end; only the kill from the parent stops it.
      for (int i = 0;; ++i)
        ovd_save_new_ovp(ovp, bytes_of(i % 2 ? a : b));
    }
    // The delays run from 1 ms to 14.5 ms in ten steps, each used four times, so the kill lands at
    // different points of a save.
    usleep(useconds_t(1000 + (round % 10) * 1500));
    kill(pid, SIGKILL);
    // Waiting for the child's end makes sure nobody is still writing when the description is read.
    waitpid(pid, nullptr, 0);
    const std::string now = read_all(ovp);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ", " << now.size() << " bytes, " << [&] {
      std::string listing;
      for (const std::string &n : names_in(dir.path))
        listing += n + " " + std::to_string(ov_file_size(dir.at(n))) + "; ";
      return listing;
    }();
  }
}

TEST(UpdateList, WritesTheBencodedListAndReadsItBack)
{
  TempFolder dir;
  const OvPath ovp = dir.at("x.ovp");
  OvdStrings *names = new OvdStrings({"a.bin", "dir/b.dat"});
  ASSERT_TRUE(ovd_write_update_list(ovp, *names));
  names->release();
  // The list is "l", each name behind its length, and a closing "e": the last letter of ".date" is
  // that end mark, not part of the name.
  EXPECT_EQ(read_all(dir.at("x.ovp.update")), "l5:a.bin9:dir/b.date");
  EXPECT_TRUE(ovd_update_list_exists(ovp));
  OvdStrings *back = ovd_read_update_list(ovp);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->items, (std::vector<std::string>{"a.bin", "dir/b.dat"}));
  back->release();

  OvdStrings *empty = new OvdStrings;
  // Writing an empty list succeeds but leaves the list already on disk as it was.
  EXPECT_TRUE(ovd_write_update_list(ovp, *empty));
  empty->release();
  EXPECT_EQ(read_all(dir.at("x.ovp.update")), "l5:a.bin9:dir/b.date");

  // A list without its end mark and a length running past the data are unreadable. A lone integer
  // is valid bencode but no list, so it reads as an empty one. The nested list in the third case
  // counts as one item beside "abc", which makes two.
  const struct
  {
    const char *content;
    bool readable;
    size_t count;
  } files[] = {{"l5:a.bin", false, 0}, {"i5e", true, 0}, {"l3:abcli1eee", true, 2}, {"l99999999999:x", false, 0}};
  for (const auto &f : files)
  {
    SCOPED_TRACE(f.content);
    ov_write_file(dir.at("x.ovp.update"), f.content);
    OvdStrings *list = ovd_read_update_list(ovp);
    EXPECT_EQ(list != nullptr, f.readable);
    if (list)
    {
      EXPECT_EQ(list->count(), f.count);
      list->release();
    }
  }
  EXPECT_TRUE(ovd_delete_update_list(ovp));
  EXPECT_FALSE(ovd_update_list_exists(ovp));
  // Deleting a list that is already gone counts as success.
  EXPECT_TRUE(ovd_delete_update_list(ovp));
}

// Every ordinary check reads the list; most find none.
TEST(UpdateList, AMissingListIsNoListAndNoError)
{
  TempFolder dir;
  LogCapture log;
  EXPECT_EQ(ovd_read_update_list(dir.at("x.ovp")), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(Obsolete, RetiresUnderFreshNamesAndClears)
{
  TempFolder dir;
  ov_write_file(dir.at("game.exe"), "x");
  ov_create_folders(dir.at("old/sub"));
  ov_write_file(dir.at("old/sub/f.txt"), "y");
  OvPath moved;
  ASSERT_TRUE(ovd_move_to_obsolete_as(dir.at("game.exe"), dir.path, moved));
  EXPECT_EQ(ov_path_parent(moved.text()).text(), dir.at(".obsolete").text());
  EXPECT_EQ(ov_path_file_name(moved.text()).text().rfind("game.exe.", 0), 0u);
  EXPECT_FALSE(ov_file_exists(dir.at("game.exe")));
  // A folder is retired as a whole, with the file inside it.
  ASSERT_TRUE(ovd_move_to_obsolete(dir.at("old"), dir.path));

  // Threads draw their own numbers: two threads retiring at once never meet.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
      {
        const OvPath item = dir.at(std::to_string(t).append("_").append(std::to_string(i)));
        ov_write_file(item, "z");
        EXPECT_TRUE(ovd_move_to_obsolete(item, dir.path));
      }
    });
  for (std::thread &t : threads)
    t.join();
  // 4 threads times 25 files, plus game.exe and the f.txt inside the retired folder, make 102; a
  // name used twice would have lost a file.
  EXPECT_EQ(ov_find_files(dir.at(".obsolete"), "*", true).size(), 102u);

  OvEvent stop;
  stop.set();
  // A stop event already set makes the clearing answer false; without an event it runs to its end.
  EXPECT_FALSE(ovd_clear_obsolete(dir.path, &stop));
  EXPECT_TRUE(ovd_clear_obsolete(dir.path, nullptr));
  EXPECT_TRUE(ov_find_files(dir.at(".obsolete"), "*.*", true).empty());
}

TEST(FileTimes, FatTimesMatchOneSecondOffForOddTimes)
{
  // FAT keeps times in steps of two seconds, so an odd time can only be stored as a neighbour:
  // 1001 matches 1000 and 1002, but not 1001 itself. Even times, and all times on other volumes,
  // must be equal.
  const struct
  {
    int64_t expected, actual;
    bool fat, match;
  } cases[] = {
    {1001, 1000, true, true}, {1001, 1002, true, true}, {1001, 1001, true, false}, {1001, 1003, true, false},
    {1000, 1000, true, true}, {1000, 1001, true, false}, {1001, 1001, false, true}, {1001, 1000, false, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ovd_file_times_match(c.expected, c.actual, c.fat), c.match) << c.expected << " " << c.actual << " " << c.fat;

  TempFolder dir;
  const OvPath f = dir.at("f");
  ov_write_file(f, "x");
  LogCapture log;
  // A time of zero is refused rather than written to the file.
  EXPECT_FALSE(ovd_set_file_mtime(f, 0, false));
  EXPECT_TRUE(ovd_set_file_mtime(f, 1500000001, false));
  EXPECT_EQ(ov_file_mtime(f), 1500000001);
  EXPECT_FALSE(ovd_is_fat_volume(dir.path));
}

TEST(WholeFiles, TruncateCopyResolveAndMasks)
{
  TempFolder dir;
  const OvPath f = dir.at("ten");
  ov_write_file(f, "0123456789");
  // Truncating only ever shortens: a size beyond the end succeeds and changes nothing.
  EXPECT_TRUE(ovd_truncate_file(f, 20));
  EXPECT_EQ(ov_file_size(f), 10);
  EXPECT_TRUE(ovd_truncate_file(f, 4));
  EXPECT_EQ(read_all(f), "0123");

  OvEvent stop;
  stop.set();
  // A copy stopped before it begins fails and leaves no target file behind.
  EXPECT_FALSE(ovd_copy_file(f, dir.at("copy/c"), &stop, true));
  EXPECT_FALSE(ov_file_exists(dir.at("copy/c")));
  EXPECT_FALSE(ovd_copy_file(f, dir.at("nofolder/c"), nullptr, false));
  EXPECT_FALSE(ovd_copy_file(dir.at("missing"), dir.at("c"), nullptr, true));
  // The alias is a hard link, so source and target are the same file. Opening the target for
  // writing would empty the source, which is why the copy must fail with the text intact.
  ASSERT_EQ(link(f.c_str(), dir.at("alias").c_str()), 0);
  EXPECT_FALSE(ovd_copy_file(f, dir.at("alias"), nullptr, false));
  EXPECT_EQ(read_all(f), "0123");
  // The size is no round number and the one different byte lies beyond 2 MiB, so a lost tail or
  // misplaced data shows.
  std::string big(3 * 1048576 + 5, 'q');
  big[2 * 1048576 + 1] = 'w';
  ov_write_file(dir.at("big"), big);
  ASSERT_TRUE(ovd_copy_file(dir.at("big"), dir.at("copy/big"), nullptr, true));
  EXPECT_EQ(read_all(dir.at("copy/big")), big);

  // Starts as true so that the answer for the first folder has to clear it. A name found in
  // neither folder, such as "big2", resolves to the second one.
  bool second = true;
  EXPECT_EQ(ovd_resolve_file(dir.path, dir.at("copy"), OvPath("ten"), &second).text(), f.text());
  EXPECT_FALSE(second);
  EXPECT_EQ(ovd_resolve_file(dir.path, dir.at("copy"), OvPath("big2"), &second).text(), dir.at("copy/big2").text());
  EXPECT_TRUE(second);

  const struct
  {
    const char *path;
    bool match;
  } masks[] = {{"a/b/x.LOG", true}, {"x.log", true}, {"cfg/user.blk", true}, {"user.blk", false}, {"a.txt", false}};
  for (const auto &m : masks)
    EXPECT_EQ(ovd_path_matches_any(OvPath(m.path), {"*.log", "cfg/*.blk"}), m.match) << m.path;
  EXPECT_TRUE(ovd_delete_file_logged(dir.at("missing"), true));
}

TEST(ContentsCache, PushAndPopKeepTimes)
{
  TempFolder dir;
  const OvPath game = dir.at("game"), cache = dir.at("cache");
  ov_create_folders(dir.at("game/d"));
  ov_write_file(dir.at("game/d/f.bin"), "data");
  // An old time, so that a move which stamped the file with the current time would be noticed.
  ov_set_file_time(dir.at("game/d/f.bin"), 1400000000);
  bool moved = false;
  ASSERT_TRUE(ovd_ovp_cache_push(game, cache, OvPath("d/f.bin"), &moved));
  EXPECT_TRUE(moved);
  EXPECT_EQ(ov_file_mtime(dir.at("cache/d/f.bin")), 1400000000);
  // A file the game folder does not have is no error, and the caller may pass null for the flag.
  EXPECT_TRUE(ovd_ovp_cache_push(game, cache, OvPath("absent"), nullptr));
  // The time given here wins over the one the file kept in the cache.
  ASSERT_TRUE(ovd_ovp_cache_pop(game, cache, OvPath("d/f.bin"), 1400000100, false));
  EXPECT_EQ(read_all(dir.at("game/d/f.bin")), "data");
  EXPECT_EQ(ov_file_mtime(dir.at("game/d/f.bin")), 1400000100);
  // Nothing in the cache: only the time of the game file is corrected.
  ASSERT_TRUE(ovd_ovp_cache_pop(game, cache, OvPath("d/f.bin"), 1400000200, false));
  EXPECT_EQ(ov_file_mtime(dir.at("game/d/f.bin")), 1400000200);
}

TEST(Digests, ZeroPaddedShaAndPackNames)
{
  OvBytes padded, plain;
  const std::string data = "abc";
  // The digest must equal that of the data followed by real zeros up to 16384 bytes; when the
  // padded size is the data's own, it is the plain digest.
  ovd_sha1_zero_padded((const uint8_t *)data.data(), 3, 16384, padded);
  std::string full(16384, '\0');
  full.replace(0, 3, data);
  ov_sha1((const uint8_t *)full.data(), full.size(), plain);
  EXPECT_EQ(padded, plain);
  ovd_sha1_zero_padded((const uint8_t *)data.data(), 3, 3, padded);
  ov_sha1((const uint8_t *)data.data(), 3, plain);
  EXPECT_EQ(padded, plain);

  // The prefix is matched without regard to case, but the name keeps its own. Tags that are
  // shorter than the prefix, lack it or have nothing behind it give an empty name.
  const struct
  {
    const char *tag, *pack;
  } cases[] = {{"pack_Hd", "Hd"}, {"PACK_x", "x"}, {"pack_", ""}, {"pac", ""}, {"exe", ""}};
  for (const auto &c : cases)
    EXPECT_EQ(ovd_pack_name(c.tag), c.pack) << c.tag;
  EXPECT_EQ(ovd_pack_tag("Hd"), "pack_Hd");
}
