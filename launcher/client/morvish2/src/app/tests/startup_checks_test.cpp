/*
 * Tests the launcher's start-up checks and its file table against fakes, temporary folders and the
 * captured log. The silent check gets its answers from a fake service object, while the slow-start
 * question and the mount question go through a replaceable message box provider. That provider and
 * the silent check services are process-wide settings, so a test sets the one it needs before the
 * call it examines. Where the outcome is a log line, the test marks the log first and searches
 * what was written since.
 */
#include "file_manager.h"
#include "startup_checks.h"
#include "launcher_run.h"
#include "log_file.h"
#include "test_run_state.h"

#include <message_box_provider.h>
#include <tempDir.h>
#include <ov_watchdog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Gives each step a preset answer and counts the calls, so a test can tell both the result and how
// far the check went.
struct FakeServices final : ISilentCheckServices
{
  int launcher = 0, game = 0, files = 1;
  int hangAt = -1; // which step never answers (0, 1, 2)
  std::atomic<int> calls{0};
  std::atomic<int> running{0}; // steps still inside a call, abandoned ones too
  std::string project, tag;
  int answer(int step, int value)
  {
    running++;
    // Counted before the sleep, so a step that hangs still shows up in `calls`.
    calls++;
    if (step == hangAt)
      std::this_thread::sleep_for(std::chrono::seconds(2));
    running--;
    return value;
  }
  int checkLauncherVersion() override { return answer(0, launcher); }
  // Keeps the arguments, which lets the test confirm that project and tag arrive unswapped.
  int checkGameVersion(const std::string &p, const std::string &t) override
  {
    project = p;
    tag = t;
    return answer(1, game);
  }
  int checkProjectFiles(const std::string &) override { return answer(2, files); }
};

std::vector<std::string> asked;
// Records both button labels as well as the caption, so the expected text also pins which label
// belongs to which button.
int answerExit(const MessageBoxQuestion &q)
{
  asked.push_back(std::string(q.caption) + "|" + q.labels[0] + "|" + q.labels[1]);
  return int(MessageBoxButton::Yes);
}
int answerContinue(const MessageBoxQuestion &q)
{
  asked.push_back(q.caption);
  return int(MessageBoxButton::No);
}
} // namespace

TEST(SilentCheck, AnswersWithTheFirstDecidingStep)
{
  const TempDir folder("silent_check");
  ASSERT_FALSE(folder.path.empty());
  const std::string dir = folder.path;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The marker files are named by relative paths, so the working directory has to be the temporary
  // folder while the cases run.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // Each row gives the step answers, the markers, the hanging step, then the expected code and
  // number of calls. A launcher answer of 1 ends with code 1 after one call, a game answer of 1
  // with code 2 after two, and a files answer of 0 with code 3 after three. Unexpected answers
  // such as 5, -1 or 7 give 100.
  struct Case
  {
    int launcher, game, files;
    bool ignoreLauncher, ignoreGame;
    int hangAt;
    int code, calls;
  } cases[] = {
    {0, 0, 1, false, false, -1, 0, 3},
    {1, 0, 1, false, false, -1, 1, 1},
    {5, 0, 1, false, false, -1, 100, 1},
    {0, 1, 1, false, false, -1, 2, 2},
    {0, -1, 1, false, false, -1, 100, 2},
    {0, 0, 0, false, false, -1, 3, 3},
    {0, 0, 7, false, false, -1, 100, 3},
    {1, 1, 0, true, true, -1, 3, 1},  // both markers: only the files check runs
    {1, 0, 1, true, false, -1, 0, 2},
    {0, 0, 1, false, false, 1, 100, 2}, // a step past its limit fails the check
  };
  FakeServices services;
  set_silent_check_services(&services);
  for (const Case &c : cases)
  {
    services.launcher = c.launcher;
    services.game = c.game;
    services.files = c.files;
    services.hangAt = c.hangAt;
    services.calls = 0;
    // Markers left by the previous row would skip steps in this one.
    unlink("ignoreLauncherUpdate");
    unlink("ignoreGameUpdate");
    if (c.ignoreLauncher)
      write_text("ignoreLauncherUpdate", "");
    if (c.ignoreGame)
      write_text("ignoreGameUpdate", "");
    OvWatchdog watchdog(30);
    // Set beforehand so that finding it cleared afterwards shows that the check did it.
    watchdog.enabledEvent.set();
    // The limit of 300 is far below the two-second sleep of a hanging step. With `hangAt` 1 the
    // launcher step answers, the game step is counted and abandoned, and the files step is not
    // reached: code 100, two calls.
    EXPECT_EQ(silent_check("P", "T", &watchdog, 300), c.code) << c.launcher << c.game << c.files << c.hangAt;
    EXPECT_EQ(services.calls.load(), c.calls) << c.launcher << c.game << c.files;
    EXPECT_FALSE(watchdog.enabledEvent.isSet());
  }
  while (services.running) // the abandoned step ends before `services` goes
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(services.project, "P");
  EXPECT_EQ(services.tag, "T");
  set_silent_check_services(nullptr);
  EXPECT_EQ(silent_check("P", "", nullptr), 100);
  // The working directory belongs to the whole process, so later tests would otherwise start in
  // this folder.
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(DeveloperMarker, OnlyARegularFileInAFolderOfRootCounts)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make folders of root and of another user";
  const TempDir folder("dev_marker");
  ASSERT_FALSE(folder.path.empty());
  const std::string dir = folder.path;
  chmod(dir.c_str(), 0755);
  EXPECT_FALSE(is_developer_marker_in(dir, true));
  mkdir((dir + "/brannoc.launcher.dev").c_str(), 0755);
  EXPECT_FALSE(is_developer_marker_in(dir, true)); // a folder of that name
  rmdir((dir + "/brannoc.launcher.dev").c_str());
  write_text(dir + "/brannoc.launcher.dev", "");
  EXPECT_TRUE(is_developer_marker_in(dir, true));
  chmod(dir.c_str(), 0777);
  EXPECT_FALSE(is_developer_marker_in(dir, true)); // anyone could have put it there
  // The mode is restored first, so that ownership alone can cause the next refusal.
  chmod(dir.c_str(), 0755);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(is_developer_marker_in(dir, true));
  // The same folder passes once the flag no longer demands root as owner.
  EXPECT_TRUE(is_developer_marker_in(dir, false));
  EXPECT_FALSE(is_developer_marker_in(dir + "/none", false));
}

TEST(SlowStart, BackgroundEndsAtOnceAndTheForegroundIsAskedOnce)
{
  TestRunState s;
  s.startTick = ov_boot_ticks();
  EXPECT_FALSE(check_slow_start(s, nullptr));
  s.startTick = ov_boot_ticks() - 9000;
  // 9000 ticks since the start less 2000 for connecting leaves 7000, which still passes; with the
  // connect time at 0 the full 9000 counts as slow.
  s.statsdConnectTime = 2000; // the statistics connect does not count
  EXPECT_FALSE(check_slow_start(s, nullptr));
  s.statsdConnectTime = 0;

  asked.clear();
  set_message_box_answer_provider(answerExit);
  // The background run must not use up the single question, since the foreground call below still
  // expects to be asked.
  s.backgroundMode = true;
  EXPECT_TRUE(check_slow_start(s, nullptr));
  EXPECT_TRUE(asked.empty());
  s.backgroundMode = false;
  EXPECT_TRUE(check_slow_start(s, nullptr));
  EXPECT_EQ(asked, std::vector<std::string>{"Too slow CPU|Exit|Continue"});

  asked.clear();
  // The foreground question above was already asked, and without this reset the next call would
  // skip it.
  s.slowStartAsked = false;
  set_message_box_answer_provider(answerContinue);
  OvWatchdog watchdog(30);
  watchdog.enabledEvent.set();
  EXPECT_FALSE(check_slow_start(s, &watchdog));
  EXPECT_TRUE(watchdog.enabledEvent.isSet());
  s.startTick = ov_boot_ticks() - 20000;
  EXPECT_FALSE(check_slow_start(s, &watchdog)); // asked once per run
  EXPECT_EQ(asked.size(), 1u);

  // Nobody to ask: the start goes on, and the log says it was no one's choice.
  s.slowStartAsked = false;
  set_message_box_answer_provider(nullptr);
  // Limits the search below to lines written by the following call.
  TestLogFile::instance().mark();
  EXPECT_FALSE(check_slow_start(s, nullptr));
  EXPECT_NE(TestLogFile::instance().since().find("Nobody could be asked whether to exit: continuing, the default answer"),
    std::string::npos);
}

TEST(FileManagerTable, NamesIgnoreCaseLinksFollowContentAndUnreadFilesAreReported)
{
  TestLogFile::instance().mark();
  const TempDir folder("file_manager");
  ASSERT_FALSE(folder.path.empty());
  const std::string dir = folder.path;
  mkdir((dir + "/sub").c_str(), 0755);
  write_text(dir + "/a.nut", "same");
  write_text(dir + "/sub/b.nut", "same");
  write_text(dir + "/unread.txt", "x");
  {
    // The manager lives in its own block so that it is destroyed before the log is read for unused
    // files.
    FileManager developer(false, true);
    ASSERT_TRUE(developer.mountFolder("ui", OvPath(dir)));
    ASSERT_NE(developer.readFile("UI/A.NUT"), nullptr);
    ASSERT_NE(developer.readFile("ui/sub/b.nut"), nullptr);
    EXPECT_EQ(developer.readFile("ui/none"), nullptr);
    EXPECT_EQ(developer.readFile(""), nullptr);
    const std::string la = developer.resolveLink("ui/a.nut"), lb = developer.resolveLink("ui/sub/b.nut");
    // Both files hold the same text, so their links must agree from the last dot on, though the
    // paths differ. A link without a dot would make `substr` throw.
    EXPECT_EQ(la.substr(la.rfind('.')), lb.substr(lb.rfind('.')));
    EXPECT_EQ(developer.resolveLink("ui/none"), "");
    EXPECT_FALSE(developer.mountFolder(".links", OvPath(dir)));
    EXPECT_FALSE(developer.mountFolder("x", OvPath(dir + "/missing")));
  }
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("Unused file ui/unread.txt"), std::string::npos) << log;
  EXPECT_EQ(log.find("Unused file ui/a.nut"), std::string::npos);
  EXPECT_EQ(log.find("Unused file .links"), std::string::npos);

  // Outside developer mode the user is asked; with nobody to ask, the
  // default answer stands, and the log says it was not the user's.
  set_message_box_answer_provider(nullptr);
  FileManager user(true, false);
  EXPECT_FALSE(user.mountFolder("", OvPath(dir)));
  // Still counts from the mark at the top of the test, so it includes the developer manager's
  // lines too.
  const std::string asked = TestLogFile::instance().since();
  EXPECT_NE(asked.find("Nobody could be asked whether to mount folder " + dir + ": not mounted, the default answer"),
    std::string::npos)
    << asked;
  EXPECT_EQ(asked.find("User chose not to mount folder"), std::string::npos) << asked;
  // Five bytes that merely begin like an archive are refused, as is an empty buffer.
  EXPECT_FALSE(user.mountZipBuffer("", std::vector<char>{'P', 'K', 3, 4, 0}, nullptr));
  EXPECT_FALSE(user.mountZipBuffer("", std::vector<char>{}, nullptr));
}
