// Saving text files by name: where the save writes (base paths, symbolic
// links), the in-place fallback, and temporaries left by killed saves.
#include "blkTextTestUtil.h"

#include <osApiWrappers/kvl_basePath.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
class BlkSaveFile : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_base_paths_for_tests();
    startFolder = getcwd(nullptr, 0);
  }
  void TearDown() override
  {
    EXPECT_EQ(chdir(startFolder), 0);
    free(startFolder);
    reset_base_paths_for_tests();
  }
  // The names in `folder` that hold a save's temporary mark.
  std::vector<std::string> temporaries(const std::string &folder) const
  {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.file(folder).c_str()))
    {
      while (dirent *e = readdir(d))
        if (strstr(e->d_name, ".~blksave"))
          found.push_back(e->d_name);
      closedir(d);
    }
    return found;
  }
  std::string saved_text(const DataBlock &b) const { return dblk::to_text(b).c_str(); }

  ParseSwitchesGuard guard;
  TempDir dir;
  char *startFolder = nullptr;
};

DataBlock &tree_with(DataBlock &b, int v)
{
  b.addInt("v", v);
  b.addNewBlock("c")->addStr("s", "text");
  return b;
}

TEST_F(BlkSaveFile, SavesWhereLoadReadsUnderBasePaths)
{
  struct Case
  {
    const char *label;
    std::vector<const char *> bases;  // relative to the test folder; "" is the name itself
    std::vector<const char *> existing;
    const char *expected;             // the file the save must change
    std::vector<const char *> absent; // files the save must not create
  } cases[] = {
    {"in the first base path", {"game/", ""}, {"game/s.blk"}, "game/s.blk", {"work/s.blk"}},
    {"only in a later base path", {"a/", "b/"}, {"b/s.blk"}, "b/s.blk", {"a/s.blk"}},
    {"only under the current folder", {"game/", ""}, {"work/s.blk"}, "work/s.blk", {"game/s.blk"}},
    {"new, first folder that exists", {"missing/", "b/", "a/"}, {}, "b/s.blk", {"a/s.blk", "work/s.blk"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir d;
    for (const char *f : {"work/.keep", "game/.keep", "a/.keep", "b/.keep"})
      d.write(f, "");
    for (const char *f : c.existing)
      d.write(f, "v:i=0");
    reset_base_paths_for_tests();
    for (const char *b : c.bases)
      ASSERT_TRUE(add_base_path(b[0] ? d.file(b).c_str() : ""));
    ASSERT_EQ(chdir(d.file("work").c_str()), 0);

    DataBlock b;
    tree_with(b, 7);
    ASSERT_TRUE(dblk::save_to_text_file(b, "s.blk"));
    EXPECT_EQ(d.read(c.expected), saved_text(b));
    for (const char *f : c.absent)
      EXPECT_NE(access(d.file(f).c_str(), F_OK), 0) << f;
    DataBlock back;
    RecordingPipe pipe;
    DataBlock::ScopedErrorReporterPipe scope(&pipe);
    ASSERT_TRUE(back.load("s.blk"));
    EXPECT_EQ(dump(back), dump(b));
  }
}

TEST_F(BlkSaveFile, WritesThroughSymbolicLinks)
{
  struct Case
  {
    const char *label;
    std::vector<std::pair<const char *, const char *>> links; // link -> what it names
    const char *target;                                       // the file that gets the text
    bool exists;
  } cases[] = {
    {"relative link", {{"s.blk", "real/s.blk"}}, "real/s.blk", true},
    {"chain of links", {{"s.blk", "l2"}, {"l2", "@/real/s.blk"}}, "real/s.blk", true},
    {"link to a file not yet made", {{"s.blk", "real/new.blk"}}, "real/new.blk", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.label);
    TempDir d;
    d.write("real/.keep", "");
    if (c.exists)
      d.write(c.target, "v:i=0");
    for (auto [link, to] : c.links)
    {
      std::string dest = to[0] == '@' ? d.path + (to + 1) : std::string(to);
      ASSERT_EQ(symlink(dest.c_str(), d.file(link).c_str()), 0);
    }
    DataBlock b;
    tree_with(b, 1);
    ASSERT_TRUE(dblk::save_to_text_file(b, d.file("s.blk").c_str()));
    EXPECT_EQ(d.read(c.target), saved_text(b));
    struct stat st;
    for (auto [link, to] : c.links)
      EXPECT_TRUE(lstat(d.file(link).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << link;
    EXPECT_TRUE(temporaries("").empty());
  }

  // A loop of links is refused and left as it is.
  ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
  LogCapture log;
  DataBlock b;
  EXPECT_FALSE(dblk::save_to_text_file(tree_with(b, 1), dir.file("loop1").c_str()));
  EXPECT_TRUE(log.contains("symbolic link"));
  struct stat st;
  EXPECT_TRUE(lstat(dir.file("loop1").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

TEST_F(BlkSaveFile, PipesTakeTheTextAndStayPipes)
{
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The read end is open first, so the save's open does not wait; the text
  // is small enough for the pipe's buffer.
  const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(in, 0);
  DataBlock b;
  EXPECT_TRUE(dblk::save_to_text_file(tree_with(b, 9), fifo.c_str()));
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(in, buf, sizeof(buf))) > 0;)
    got.append(buf, size_t(n));
  close(in);
  EXPECT_EQ(got, saved_text(b));
  struct stat st;
  EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(temporaries("").empty());
}

// Root may create files anywhere, so the save runs in a child that gives up
// root first: there the folder without write access stops it as it stops a user.
TEST_F(BlkSaveFile, FolderWithoutWriteAccessGetsAnInPlaceWrite)
{
  const uid_t nobody = 65534;
  dir.write("locked/s.blk", "old text, longer than the new one by quite a bit, to be cut off");
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.file("locked/s.blk").c_str(), 0664), 0);
  if (geteuid() == 0)
  {
    ASSERT_EQ(chown(dir.file("locked/s.blk").c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
  LogCapture log;
  DataBlock b;
  tree_with(b, 3);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0))
      _exit(2);
    _exit(dblk::save_to_text_file(b, dir.file("locked/s.blk").c_str()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(dir.file("locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("locked/s.blk"), saved_text(b));
  EXPECT_TRUE(log.contains("rewritten in place")) << log.text();
  struct stat st;
  ASSERT_EQ(stat(dir.file("locked/s.blk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_TRUE(temporaries("locked").empty());
}

TEST_F(BlkSaveFile, NextSaveRemovesTemporariesOfKilledSaves)
{
  // A tree whose text takes a while to write, so the kill lands mid-save.
  DataBlock big;
  for (int i = 0; i < 20000; i++)
    big.addNewBlock("entry")->addStr("text", "a line of text that makes the file large enough");
  const std::string f = dir.file("s.blk");
  for (int round = 0; round < 10 && temporaries("").empty(); round++)
  {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      for (;;)
        dblk::save_to_text_file(big, f.c_str());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (temporaries("").empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_FALSE(temporaries("").empty()) << "no save was caught in the middle";

  // The temporary of a save still under way in a live process stays.
  const pid_t live = fork();
  ASSERT_GE(live, 0);
  if (live == 0)
  {
    pause();
    _exit(0);
  }
  const std::string busy = "s.blk.~blksave" + std::to_string(live) + "-0";
  dir.write(busy, "being written");

  DataBlock b;
  ASSERT_TRUE(dblk::save_to_text_file(tree_with(b, 5), f.c_str()));
  EXPECT_EQ(temporaries(""), std::vector<std::string>{busy});
  EXPECT_EQ(dir.read("s.blk"), saved_text(b));
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}
} // namespace
