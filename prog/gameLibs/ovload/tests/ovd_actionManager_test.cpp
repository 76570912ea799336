#include "ovd_fileUtils.h"
#include "ovd_loader.h"
#include <ovd_testLoader.h>
#include "ovd_project.h"
#include "ovd_recordingCallback.h"
#include <ovd_testGame.h>

#include <ovload/ovd_process.h>

#include <ov_logCapture.h>

#include <atomic>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// An action that runs until it is stopped, recording what happened to it.
struct Journal
{
  std::atomic<int> started{0}, stopped{0}, deleted{0}, peers{0};
  // Set: the action returns as soon as it is stopped; clear: it lingers
  // until set, as an action finishing a step would.
  OvEvent gate;
  Journal() { gate.set(); }
};

class WaitingAction final : public OvdProject::Action
{
public:
  WaitingAction(OvdProject *p, const char *n, Journal &j) : Action(p, n), journal(j) {}
  ~WaitingAction() override { ++journal.deleted; }
  bool prepare() override { return true; }
  void addForcedPeers(const std::set<std::pair<std::string, int32_t>> &peers) override
  {
    journal.peers = int(peers.size());
  }
  void run() override
  {
    ++journal.started;
    stopEvent.wait(OV_WAIT_INFINITE);
    ++journal.stopped;
    journal.gate.wait(OV_WAIT_INFINITE);
  }

private:
  Journal &journal;
};

class TestProject final : public OvdProject
{
public:
  using OvdProject::OvdProject;
  ~TestProject() override { endActions(); }
  void postAction(Action *action) { post(action); }
};

void wait_for(const std::atomic<int> &value, int wanted)
{
  for (int i = 0; i < 2000 && value.load() < wanted; ++i)
    usleep(1000);
}
} // namespace

TEST(ActionManager, ANewRequestReplacesThePendingOneAndStopsTheRunningOne)
{
  TempFolder dir;
  RecordingCallback cb;
  cb.queued = false;
  OvdLoader *loader = ovd_test_loader<OvdLoader>();
  Journal first, second, third;
  LogCapture log;
  {
    TestProject project(loader, "p", dir.path, &cb);
    first.gate.reset();
    project.postAction(new WaitingAction(&project, "first", first));
    wait_for(first.started, 1);
    project.postAction(new WaitingAction(&project, "second", second));
    wait_for(first.stopped, 1);
    // While the running action still finishes, stopCurrent sees the pending one.
    EXPECT_FALSE(project.stopCurrent());
    project.postAction(new WaitingAction(&project, "third", third));
    first.gate.set();
    wait_for(third.started, 1);
    EXPECT_EQ(first.stopped.load(), 1);
    EXPECT_EQ(second.started.load(), 0);
    EXPECT_EQ(second.deleted.load(), 1);
    EXPECT_EQ(log.count("Pending action \"second\" cancelled before run"), 1);
    // Nothing pending: stopCurrent answers true and the running one ends.
    EXPECT_TRUE(project.stopCurrent());
    wait_for(third.stopped, 1);
    EXPECT_EQ(third.stopped.load(), 1);
    project.postAction(new WaitingAction(&project, "fourth", first));
    wait_for(first.started, 2);
    // Forced peers reach the running action.
    project.forcePeers({{"127.0.0.1", 1}, {"127.0.0.1", 2}});
    EXPECT_EQ(first.peers.load(), 2);
  }
  // The project's end stops the running action and waits for it.
  EXPECT_EQ(first.stopped.load(), 2);
  EXPECT_EQ(first.deleted.load() + third.deleted.load(), 3);
  loader->release();
}

TEST(ActionManager, AFailedPreparationReportsTheDescriptionErrorOnce)
{
  TempFolder dir;
  RecordingCallback cb;
  cb.queued = false;
  OvdLoader *loader = ovd_test_loader<OvdLoader>();
  {
    OvdProject *project = static_cast<OvdProject *>(loader->createProject("none", dir.path.c_str(), &cb));
    cb.take();
    project->checkFast();
    for (int i = 0; i < 2000 && cb.take().empty(); ++i)
      usleep(1000);
    // Without stop the same code is not reported again.
    project->setError(OV2_ERROR_OVP);
    EXPECT_TRUE(cb.take().empty());
    project->stop();
    project->setError(OV2_ERROR_OVP);
    EXPECT_EQ(cb.take(), std::vector<std::string>{"error 4"});
  }
  loader->release();
}

// An action stopped while it prepares gives up as the download does when
// the comparison with the old description is cut short: that is no error.
TEST(ActionManager, APreparationAStopCutShortReportsNoError)
{
  class StoppedWhilePreparing final : public OvdProject::Action
  {
  public:
    StoppedWhilePreparing(OvdProject *p, Journal &j) : Action(p, "preparing"), journal(j) {}
    bool prepare() override
    {
      ++journal.started;
      stopEvent.wait(OV_WAIT_INFINITE);
      return false;
    }
    void run() override {}

  private:
    Journal &journal;
  };
  TempFolder dir;
  RecordingCallback cb;
  cb.queued = false;
  OvdLoader *loader = ovd_test_loader<OvdLoader>();
  Journal preparing, next;
  {
    TestProject project(loader, "p", dir.path, &cb);
    project.postAction(new StoppedWhilePreparing(&project, preparing));
    wait_for(preparing.started, 1);
    project.postAction(new WaitingAction(&project, "next", next));
    wait_for(next.started, 1);
    EXPECT_EQ(next.started.load(), 1);
  }
  const std::vector<std::string> calls = cb.take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "error 4"), 0) << ::testing::PrintToString(calls);
  loader->release();
}

TEST(Processes, FindsAndStopsProgramsOfThisUser)
{
  TempFolder dir;
  const OvPath sleeper = dir.at("game/sleeper");
  ov_create_folders(dir.at("game"));
  ASSERT_TRUE(ovd_copy_file(OvPath("/bin/sleep"), sleeper, nullptr, false));
  chmod(sleeper.c_str(), 0755);
  const OvPath stubborn = dir.at("game/stubborn");
  ASSERT_TRUE(ovd_copy_file(OvPath("/bin/bash"), stubborn, nullptr, false));
  chmod(stubborn.c_str(), 0755);
  const OvPath ready = dir.at("game/trap_set");

  const pid_t polite = fork();
  if (polite == 0)
  {
    execl(sleeper.c_str(), "sleeper", "30", nullptr);
    _exit(1);
  }
  const pid_t deaf = fork();
  if (deaf == 0)
  {
    // The ready file tells the test the trap is set (a TERM before it would
    // end the shell); the shell then blocks in a builtin read, so no forked
    // child shares its program path.
    execl(stubborn.c_str(), "stubborn", "-c",
      "trap '' TERM; mkfifo \"$0.fifo\"; exec 3<>\"$0.fifo\"; : > \"$0\"; read -u 3", ready.c_str(), nullptr);
    _exit(1);
  }
  for (int i = 0; i < 500 && (!ovd_find_process_by_path(sleeper) || access(ready.c_str(), F_OK) != 0); ++i)
    usleep(10000);
  EXPECT_EQ(ovd_find_process_by_path(sleeper), uint32_t(polite));
  EXPECT_EQ(ovd_find_process_by_path(stubborn), uint32_t(deaf));
  EXPECT_EQ(ovd_find_process_by_path(dir.at("game/none")), 0u);

  LogCapture log;
  EXPECT_TRUE(ovd_stop_process(uint32_t(polite)));
  EXPECT_TRUE(ovd_stop_process(uint32_t(deaf)));
  int status = 0;
  ASSERT_EQ(waitpid(polite, &status, 0), polite);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  ASSERT_EQ(waitpid(deaf, &status, 0), deaf);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(log.count("Process " + std::to_string(polite) + " has been stopped"), 1);
  EXPECT_EQ(log.count("Process " + std::to_string(deaf) + " has been terminated"), 1);
  EXPECT_FALSE(ovd_stop_process(uint32_t(polite)));
}
