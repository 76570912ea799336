/*
 * Exercises the launcher's control logic inside the test program: closing an idle background
 * window, relaunching, running commands, and stopping the download loader under a watchdog.
 * Several tests work on process-wide state, namely the message loop, the current window, the saved
 * arguments and the current watchdog, and set it back or clear it before they end. Where a real
 * process is needed, it reports through a file that the test polls, or through its exit code. Log
 * checks mark the shared log first and read what was added since.
 */
#include "execute_rule.h"
#include "launcher_watchdog.h"
#include "launcher_window.h"
#include "main_loop.h"
#include "process_spawn.h"
#include "fake_download_engine.h"
#include "log_file.h"
#include "test_run_state.h"
#include "window_messages.h"

#include <msg_loop.h>
#include <ov_file.h>
#include <ov_watchdog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

TEST(BackgroundExit, NeedsACompletionAndAnInactiveWindowBothPastThirtySeconds)
{
  // The loop must be open before the window is made and closed after it is gone. At the end the
  // global window pointer is cleared before the window is destroyed, so it does not dangle.
  ASSERT_TRUE(MsgLoop::open());
  // Without a display the window is headless or not made at all.
  TestRunState state;
  state.headless = true;
  std::unique_ptr<ILauncherWindow> window = make_launcher_window(state);
  ASSERT_TRUE(window->create(true, -1, -1, "main.html"));
  set_launcher_window(window.get());
  // A fixed time passed in as "now" makes the limit exact: a gap of 31 seconds exits and one of 30
  // does not. A completion at now + 5 gives a gap of -5, which is 4294967291 as an unsigned 32-bit
  // number and so counts as long past.
  const int32_t now = 1700000000;
  struct Case
  {
    int32_t complete, inactive;
    bool exits;
  } cases[] = {
    {LAUNCHER_TIME_UNSET, now - 100, false}, // nothing completed yet
    {now - 100, LAUNCHER_TIME_UNSET, false}, // the window is active
    {now - 31, now - 31, true},
    {now - 30, now - 100, false},
    {now - 100, now - 30, false},
    {now - 31, now - 5, false},
    {now + 5, now - 100, true}, // a completion "in the future" (clock set back) is a huge unsigned gap
  };
  for (const Case &c : cases)
  {
    state.lastCompletionTime = c.complete;
    state.lastInactiveTime = c.inactive;
    // A code other than 0 shows both results: an exit resets it to 0, and a refused exit leaves it
    // at 7.
    state.exitCode = 7;
    check_background_exit(state, now);
    MsgRecord msg;
    bool closed = false;
    // Reads the queue until it is empty, so a close message from one case is not counted in the
    // next.
    while (MsgLoop::peek(msg))
      closed = closed || msg.message == MSG_CLOSE;
    EXPECT_EQ(closed, c.exits) << c.complete << " " << c.inactive;
    EXPECT_EQ(state.exitCode, c.exits ? 0 : 7);
  }
  set_launcher_window(nullptr);
  window.reset();
  MsgLoop::close();
}

TEST(LauncherWindow, TheHooksHoldingItsRunStateGoWithTheWindow)
{
  ASSERT_TRUE(MsgLoop::open());
  std::unique_ptr<TestRunState> state = std::make_unique<TestRunState>();
  state->headless = true;
  std::unique_ptr<ILauncherWindow> window = make_launcher_window(*state);
  ASSERT_TRUE(window->create(true, -1, -1, "main.html"));
  EXPECT_TRUE(window_hooks().remountUi);
  EXPECT_TRUE(window_hooks().downloadSilentMode);
  // The window goes first because it was made with a reference to the state. The hooks are reached
  // through a global, so any left set after this would work on a destroyed run state when called.
  window.reset();
  state.reset();
  EXPECT_FALSE(window_hooks().remountUi);
  EXPECT_FALSE(window_hooks().downloadSilentMode);
  MsgLoop::close();
}

// The program path replaces the first argument. The flag decides whether -background is passed on:
// with false it is dropped even when the old command line had it. An existing -nocheck keeps its
// place, and a missing one is added at the end.
TEST(Relaunch, ArgumentsKeepTheirOrderAndGetOneNocheck)
{
  struct Case
  {
    std::vector<std::string> args;
    bool background;
    std::vector<std::string> expected;
  } cases[] = {
    {{"old", "-background", "-nocheck"}, true, {"/p/launcher", "-background", "-nocheck"}},
    {{"old"}, false, {"/p/launcher", "-nocheck"}},
    {{"old", "-background"}, false, {"/p/launcher", "-nocheck"}},
    {{"old", "-data", "a b", "-nocheck", "x"}, false, {"/p/launcher", "-data", "a b", "-nocheck", "x"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(relaunch_arguments("/p/launcher", c.args, c.background), c.expected);
}

// Run only as the relaunched process of the test below: writes its command line.
TEST(RelaunchProbe, WritesItsCommandLine)
{
  const char *out = getenv("LAUNCHER_RELAUNCH_PROBE");
  if (!out)
    GTEST_SKIP() << "runs as a relaunched process only";
  std::ifstream in("/proc/self/cmdline");
  std::stringstream ss;
  ss << in.rdbuf();
  // The waiting test stops at its first non-empty read, so it must not see a half-written file.
  // The temporary stream is closed at the end of this statement, and the rename then puts the
  // finished file in place in one step.
  std::ofstream(std::string(out) + ".tmp") << ss.str();
  rename((std::string(out) + ".tmp").c_str(), out);
}

TEST(Relaunch, TheNewInstanceGetsTheProgramAndArguments)
{
  const std::string probe = "/tmp/launcher_relaunch_" + std::to_string(getpid());
  // Set before the restart so that the new process inherits it, and removed afterwards so that the
  // probe skips itself in this process.
  setenv("LAUNCHER_RELAUNCH_PROBE", probe.c_str(), 1);
  std::vector<std::string> saved = launcher_arguments();
  // The filter limits the new process to the probe. Without it the relaunched program would run
  // the whole suite, this test included.
  launcher_arguments() = {"old", "--gtest_filter=RelaunchProbe.*", "-background", "-AUTH_PASSWORD=pw"};
  TestLogFile::instance().mark();
  EXPECT_TRUE(restart_launcher_instance(true));
  launcher_arguments() = saved;
  unsetenv("LAUNCHER_RELAUNCH_PROBE");
  // The probe is this test program started again: under a sanitizer on a
  // loaded machine its start alone can take seconds.
  std::string cmdline;
  // 2400 tries 25 ms apart give the new process about 60 seconds.
  for (int i = 0; i < 2400 && cmdline.empty(); i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(probe);
    std::stringstream ss;
    ss << in.rdbuf();
    cmdline = ss.str();
  }
  unlink(probe.c_str());
  // /proc/self/cmdline ends each argument with a zero byte, so the expected text has one after the
  // last argument too.
  const std::string expected =
    ov_exe_path().text() + '\0' + "--gtest_filter=RelaunchProbe.*" + '\0' + "-background" + '\0' + "-AUTH_PASSWORD=pw" + '\0' + "-nocheck" + '\0';
  EXPECT_EQ(cmdline, expected);
  const std::string log = TestLogFile::instance().since();
  // The new process gets the password argument unchanged, while the logged command line shows ***
  // in its place.
  EXPECT_NE(log.find("Running: " + ov_exe_path().text() + " --gtest_filter=RelaunchProbe.* -background -AUTH_PASSWORD=*** -nocheck"),
    std::string::npos) << log;
  EXPECT_EQ(log.find("pw "), std::string::npos);
  EXPECT_NE(log.find("New launcher instance was launched"), std::string::npos);
}

// The first blank splits the program from its parameters: "bin/setup.sh --quiet -x" gives
// /opt/game/bin/setup.sh and "--quiet -x". Absolute paths, a leading blank, and empty, "." or ".."
// path parts are refused, and both outputs are then empty.
TEST(ExecuteRule, OnlyPlainRelativePathsBelowTheFolderAreAccepted)
{
  struct Case
  {
    const char *execute;
    bool accepted;
    const char *program, *parameters;
  } cases[] = {
    {"setup.sh", true, "/opt/game/setup.sh", ""},
    {"bin/setup.sh --quiet -x", true, "/opt/game/bin/setup.sh", "--quiet -x"},
    {"../setup.sh", false, "", ""},
    {"bin/../../etc/passwd", false, "", ""},
    {"./setup.sh", false, "", ""},
    {"bin//setup.sh", false, "", ""},
    {"bin/./setup.sh", false, "", ""},
    {"/usr/bin/env", false, "", ""},
    {"bin/..", false, "", ""},
    {"", false, "", ""},
    {" setup.sh", false, "", ""},
  };
  for (const Case &c : cases)
  {
    std::string program, parameters;
    EXPECT_EQ(accept_execute_command(c.execute, "/opt/game", program, parameters), c.accepted) << c.execute;
    EXPECT_EQ(program, c.program) << c.execute;
    EXPECT_EQ(parameters, c.parameters) << c.execute;
  }
}

TEST(ProcessSpawn, AWatchedChildIsRunningUntilItEnds)
{
  WatchedProcess p;
  ASSERT_TRUE(p.start({"/bin/sh", "-c", "sleep 0.3"}, "/"));
  EXPECT_TRUE(p.isRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(p.isRunning());
  // A program that cannot be run must be reported by start() itself, not as a child that ends at
  // once.
  EXPECT_FALSE(p.start({"/nonexistent/program"}, ""));
  EXPECT_FALSE(p.isRunning());
}

TEST(SingleInstanceName, IsTheFolderDigest)
{
  // The literal pins the name for one folder, so a change to how the digest is formed fails here.
  // The second check ties the running program's name to its own folder.
  EXPECT_EQ(window_class_name_for_folder("/opt/vantorra"), "LauncherIna24fa493edfb5c204f19d0c20630b65a65a8620b");
  EXPECT_EQ(get_window_class_name(), window_class_name_for_folder(ov_exe_folder().text()));
}

TEST(PostExitCommand, RunsTheProgramWithItsParametersAsArguments)
{
  const std::string out = "/tmp/launcher_post_exit_" + std::to_string(getpid());
  TestRunState state;
  state.postExitProgram = "/bin/sh";
  // Blanks separate, double quotes group, a backslash makes a quote literal.
  state.postExitParameters = "-c \"printf '%s|' \\\"$@\\\" > " + out + "\" sh \"two words\" x;y";
  // The shell receives -c, the printf script, sh as its $0, then "two words" and x;y. The
  // semicolon arrives as plain text, which shows that the parameters are split into arguments and
  // not handed to a shell as one command line.
  run_post_exit_command(state);
  std::string text;
  for (int i = 0; i < 200 && text.empty(); i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::getline(in, text);
  }
  unlink(out.c_str());
  EXPECT_EQ(text, "two words|x;y|");
}

TEST(LoaderStop, TheWatchdogGivesTheStopItsOwnLimitAndEndsAHungOneWithCode100)
{
  OvWatchdog watchdog(WATCHDOG_LIMIT_MS / 1000);
  set_launcher_watchdog(&watchdog);
  watchdog.start();
  // A stop that outlasts the normal limit but not the raised one ends normally.
  watchdog.limit = 300;
  TestLogFile::instance().mark();
  FakeDownloadLoader slow(700);
  TestRunState state;
  state.loader = &slow;
  stop_download_loader(state, 2000);
  EXPECT_TRUE(slow.released);
  EXPECT_EQ(slow.limitDuringRelease, 2000u);
  EXPECT_TRUE(slow.terminatesDuringRelease) << "an expiry now ends the process with code 100";
  EXPECT_EQ(state.loader, nullptr);
  EXPECT_FALSE(watchdog.hasFired());
  // The stop sets the normal limit again, not the 300 that was in force when it was called, and
  // takes its termination handler away.
  EXPECT_EQ(watchdog.limit, WATCHDOG_LIMIT_MS);
  EXPECT_EQ(watchdog.onTerminate.load(), nullptr);
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("Stopping ovload..."), std::string::npos) << log;
  EXPECT_NE(log.find("Stopped in 0.7"), std::string::npos) << log;
  EXPECT_EQ(LOADER_STOP_WATCHDOG_LIMIT_MS, 60000u);

  // The watchdog runs a thread, and a plain fork would copy only the calling one. This style
  // starts the test program afresh for the death test, so the child has a working watchdog of its
  // own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The release would take 60 seconds against a limit of 500 ms, so the watchdog has to end the
  // process. If the stop returned after all, _exit(0) would give a code other than 100 and fail
  // the test.
  EXPECT_EXIT(
    {
      FakeDownloadLoader hung(60000);
      state.loader = &hung;
      stop_download_loader(state, 500);
      _exit(0);
    },
    ::testing::ExitedWithCode(100), "");
  // The watchdog is a local object, so the global pointer to it must be cleared before the test
  // returns.
  set_launcher_watchdog(nullptr);
}
