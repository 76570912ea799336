// A downloader killed with SIGKILL in the middle of a transfer: the next
// start resumes from the data saved before the kill, fetches nothing that
// data held, leaves the files it held complete untouched, and ends with the
// seeder's files.
//
// The downloader runs in a child process (this test binary again, running
// only the disabled child test below), so the kill takes nothing of the
// test runner with it.
#include "ovd_download.h"
#include "ovd_resumeData.h"
#include "ovd_testChild.h"
#include "ovd_testDownload.h"
#include "ovd_testFiles.h"

#include <ov_logCapture.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const char *const GAME_VARIABLE = "OVD_KILL_GAME";
const char *const CACHE_VARIABLE = "OVD_KILL_CACHE";
const char *const KILL_PORT_VARIABLE = "OVD_KILL_PORT";
const int KILL_FILES = 24;
const int KILL_PIECES_PER_FILE = 4;

struct DownloadKill : DownloadFixture
{
  std::vector<LayoutFile> layout()
  {
    std::vector<LayoutFile> files;
    names.clear();
    for (int i = 0; i < KILL_FILES; ++i)
      names.push_back("data/f" + std::to_string(i) + ".bin");
    for (const std::string &name : names)
      files.push_back({name.c_str(), KILL_PIECES_PER_FILE * DL_PIECE});
    return files;
  }
  std::vector<std::string> names;
  TempFolder cache;
};
} // namespace

// The downloading child; runs only when the kill test starts it.
TEST_F(DownloadKill, DISABLED_ChildDownloadsUntilKilled)
{
  const char *folder = getenv(GAME_VARIABLE);
  ASSERT_TRUE(folder && getenv(CACHE_VARIABLE) && getenv(KILL_PORT_VARIABLE));
  loader->forceAddPeer("127.0.0.1", atoi(getenv(KILL_PORT_VARIABLE)));
  loader->waitForResolutions();
  OvdProject project(loader, "game", OvPath(folder), &cb);
  project.setOvpCache(getenv(CACHE_VARIABLE));
  project.download();
  sleep(60);
  _exit(1);
}

TEST_F(DownloadKill, TheNextStartResumesFromTheDataSavedBeforeAKill)
{
  writeGame(layout(), true);
  const int64_t total = int64_t(KILL_FILES) * KILL_PIECES_PER_FILE * DL_PIECE;
  // About four seconds for the whole game.
  TestSeeder seeder(game.at("game.ovp"), seed.path, int(total / 4));
  TestChild child;
  setenv(GAME_VARIABLE, game.path.c_str(), 1);
  setenv(CACHE_VARIABLE, cache.path.c_str(), 1);
  setenv(KILL_PORT_VARIABLE, std::to_string(seeder.port()).c_str(), 1);
  const bool started = child.start("DownloadKill.DISABLED_ChildDownloadsUntilKilled");
  unsetenv(GAME_VARIABLE);
  ASSERT_TRUE(started);
  // Killed once the saved data holds a third of the game.
  const int pieces = KILL_FILES * KILL_PIECES_PER_FILE;
  OvdResume saved;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;)
  {
    OvBytes bytes;
    if (ov_read_file(game.at("game.ovp.resume"), bytes) && ovd_parse_resume(bytes, saved) &&
        saved.params.have_pieces.count() >= pieces / 3)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no resume data saved: " << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  ASSERT_EQ(waitpid(child.pid, nullptr, 0), child.pid);
  child.pid = -1;

  OvBytes bytes;
  ASSERT_TRUE(ov_read_file(game.at("game.ovp.resume"), bytes) && ovd_parse_resume(bytes, saved));
  const int have = saved.params.have_pieces.count();
  ASSERT_LT(have, pieces) << "the child finished before the kill";
  std::map<std::string, int64_t> complete;
  int unfinishedPieces = 0;
  for (int f = 0; f < KILL_FILES; ++f)
  {
    bool all = true;
    for (int p = f * KILL_PIECES_PER_FILE; p < (f + 1) * KILL_PIECES_PER_FILE; ++p)
      all = all && saved.params.have_pieces.get_bit(lt::piece_index_t(p));
    if (all)
      complete[names[size_t(f)]] = inode_of(game.at(names[size_t(f)]));
    else
      for (int p = f * KILL_PIECES_PER_FILE; p < (f + 1) * KILL_PIECES_PER_FILE; ++p)
        unfinishedPieces += saved.params.have_pieces.get_bit(lt::piece_index_t(p));
  }
  ASSERT_FALSE(complete.empty());

  // The seeder counts what it sent on its own ticks.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const int64_t before = seeder.uploaded();
  loader->forceAddPeer("127.0.0.1", seeder.port());
  loader->waitForResolutions();
  cb.queued = false;
  LogCapture log;
  {
    OvdProject project(loader, "game", game.path, &cb);
    project.setOvpCache(cache.path.c_str());
    project.download();
    ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
    project.stop();
  }
  EXPECT_EQ(log.count("Resume data used"), 1);
  // Only what the saved data lacked came again.
  EXPECT_LE(seeder.uploaded() - before, total - int64_t(have) * DL_PIECE);
  // Only pieces of unfinished files were hashed again.
  const std::string rehashed = "Rehashed " + std::to_string(unfinishedPieces) + " pieces of unfinished files";
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(unfinishedPieces == 0 ? 0 : 1,
    std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(rehashed, 0) == 0; }))
    << rehashed;
  for (const auto &[name, inode] : complete)
  {
    EXPECT_EQ(inode_of(game.at(name)), inode) << name;
    EXPECT_EQ(log.count("File " + name + " complete"), 0) << name;
  }
  for (const std::string &name : names)
    EXPECT_EQ(ovd_file_sha1_hex(game.at(name)), ovd_file_sha1_hex(seed.at("game/" + name))) << name;
}
