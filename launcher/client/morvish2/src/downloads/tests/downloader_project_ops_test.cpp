/*
 * Drives the launcher's download project directly and plays the engine's part, by sending
 * notifications by hand or queueing them on the fake engine project. A long operation stores its
 * closures and the fake records the calls that start it; later notifications then choose which
 * closures run, and these note themselves in the script array `calls`. Results reach a closure
 * once, progress once per whole percent and states at every change. State calls wait in a queue,
 * so a test sees them only after `runQueue`.
 */
#include "ovload_statsd.h"
#include "project_files_check.h"
#include "downloader_project_fixture.h"
#include "udp_receiver.h"

#include <ov_file.h>
#include <ov_logCapture.h>
#include <util/kvl_localization.h>

#include <functional>

namespace
{
// One text per call sequence lets a test compare content and order together: `stopActions` and
// `download` become "stopActions,download", and no calls become "".
std::string joinCalls(const std::vector<std::string> &calls)
{
  std::string out;
  for (const std::string &c : calls)
  {
    if (!out.empty())
      out += ',';
    out += c;
  }
  return out;
}

// The holders that hold something, in declaration order.
std::string filledHolders(const DownloaderProject &p)
{
  const DownloaderProject::Closures &c = p.closures;
  // The order of this table, not the order of filling, decides the text, so expected strings have
  // to follow it.
  const std::pair<const char *, const SqMainHolder *> HOLDERS[] = {{"done", &c.onDone}, {"checkDone", &c.onCheckDone},
    {"error", &c.onError}, {"progress", &c.onProgress}, {"state", &c.onState}, {"broken", &c.onBrokenFiles},
    {"pack", &c.onPackComplete}, {"net", &c.onNetStatus}};
  std::string out;
  for (const auto &h : HOLDERS)
    if (h.second->get())
    {
      if (!out.empty())
        out += ',';
      out += h.first;
    }
  return out;
}

// Ends when its stop event is set.
class StoppableWorker final : public OvBetterThread
{
public:
  StoppableWorker() : OvBetterThread("Download ovp") {}
  void run() override
  {
    // Waits without limit, so the thread ends only when someone sets the event. The log line after
    // it proves that this happened.
    stopEvent.wait(OV_WAIT_INFINITE);
    logdbg("worker stopped");
  }
};
} // namespace

// The expected holders mix closures the operation stores with ones left from an earlier check.
// That tells a holder the operation does not touch from one it empties.
TEST_F(DownloaderProjectTest, EachLongOperationStopsTheEngineStoresItsClosuresAndStartsItsAction)
{
  using Start = std::function<void(DownloaderProject &, DownloaderProjectTest &)>;
  static const struct
  {
    const char *name;
    Start start;
    const char *engineCalls;
    int operation;
    const char *holders;
  } CASES[] = {
    {"fast check", [](DownloaderProject &p, DownloaderProjectTest &t) {
       p.checkFilesFast(t.closure("progress"), t.closure("checked"), t.closure("broken"));
     }, "stopActions,checkFast", DownloaderProject::OPERATION_CHECK, "checkDone,error,progress,broken"},
    {"download", [](DownloaderProject &p, DownloaderProjectTest &t) {
       // The order differs from the script call's: done and error come before state here. The
       // checkDone in the expected text is the old closure, which a download leaves alone.
       p.download(t.closure("progress"), t.closure("done"), t.closure("error"), t.closure("state"), t.closure("net"),
         t.closure("pack"));
     }, "stopActions,download", DownloaderProject::OPERATION_DOWNLOAD, "done,checkDone,error,progress,state,pack,net"},
    {"update", [](DownloaderProject &p, DownloaderProjectTest &t) {
       // `none` is passed for the error closure and the old one is gone afterwards, so an argument
       // without a value empties its holder. checkDone is not among an update's holders and keeps
       // the old closure.
       p.updateGameVersion(t.closure("progress"), t.closure("done"), t.none, t.closure("state"), t.none, t.none);
     }, "stopActions,update", DownloaderProject::OPERATION_UPDATE, "done,checkDone,progress,state"},
    {"uninstall", [](DownloaderProject &p, DownloaderProjectTest &t) {
       p.uninstall(t.closure("progress"), t.closure("done"), t.closure("error"));
     }, "stopActions,uninstall", DownloaderProject::OPERATION_UNINSTALL, "done,checkDone,error,progress"},
    {"seeding empties every holder first", [](DownloaderProject &p, DownloaderProjectTest &t) {
       p.forceSeeding(t.closure("net"));
     }, "stopActions,seed", DownloaderProject::OPERATION_SEEDING, "net"},
    {"purify", [](DownloaderProject &p, DownloaderProjectTest &t) {
       // The closure goes to checkDone, as done stays empty. error and progress are left over from
       // the earlier check.
       p.purify(t.closure("purified"), {"*.tmp", "logs/*"}, {"keep/*"});
     }, "stopActions,purifyEx *.tmp logs/* | keep/*", DownloaderProject::OPERATION_PURIFY, "checkDone,error,progress"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // Each row has a project of its own, named after the row.
    DownloaderProject *p = project(c.name);
    // What an earlier operation left behind stays where the new one stores nothing.
    p->checkFilesFast(closure("old"), closure("old"), none);
    // Set directly, because a check started from here takes no error closure.
    p->closures.onError.assign(t.v, closure("old").GetObject(), false);
    // Forgets the project's set-up and the earlier check, so that only the calls of the operation
    // under test are compared.
    engine->calls.clear();
    // A percent left from an earlier run. If it stayed, a first report of 40 in the new operation
    // would pass for a repeat and be dropped.
    p->lastPercent = 40;
    c.start(*p, *this);
    EXPECT_EQ(joinCalls(engine->calls), c.engineCalls);
    EXPECT_EQ(p->operation, c.operation);
    EXPECT_EQ(p->lastPercent.load(), -1) << "the first report of any percent reaches the script";
    EXPECT_EQ(filledHolders(*p), c.holders);
  }
}

TEST_F(DownloaderProjectTest, ANullValueEmptiesItsHolderSoAnOldClosureIsNotCalledForANewOperation)
{
  DownloaderProject *p = project();
  p->download(none, closure("oldDone"), none, none, none, none);
  // A script null replaces the stored closure. The done notification then finds an empty holder
  // and only writes a log line.
  p->download(none, value("null"), none, none, none, none);
  p->onDownloadDone();
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(TestLogFile::instance().count("Trying to call NULL script callback!"), 1);
}

TEST_F(DownloaderProjectTest, DoneErrorAndCheckResultsReachTheirClosureOnlyOnce)
{
  DownloaderProject *p = project();
  p->download(none, closure("done"), closure("error"), none, none, none);
  // A closure leaves its holder when it is called, so the second error finds none. The error does
  // not touch the done holder, which is why the first done still gets through.
  p->onError(OV2_ERROR_DISK);
  p->onError(OV2_ERROR_SPACE);
  p->onDownloadDone();
  p->onDownloadDone();
  EXPECT_EQ(calls(), "error:5,done:-");
  // Only the second done: an empty error holder is skipped quietly.
  EXPECT_EQ(TestLogFile::instance().count("Trying to call NULL script callback!"), 1);
  EXPECT_EQ(TestLogFile::instance().count("An error 5 occured"), 1);

  // Starts a fresh list, so the results of the download above do not mix with those of the check.
  t.recordCalls();
  p->checkFilesFast(closure("progress"), closure("checked"), closure("broken"));
  TestStrings bad{"bin/game"};
  // Bad files call `checked` with false and then `broken`. That empties the holder, so the done
  // notification that follows cannot add a `checked:true`.
  p->onFilesCheckResult(&bad);
  p->onFilesCheckDone();
  EXPECT_EQ(calls(), "checked:false,broken:-") << "a check that found bad files does not also report success";
}

TEST_F(DownloaderProjectTest, TheStateClosureIsQueuedAndKeptForTheNextState)
{
  DownloaderProject *p = project();
  p->download(none, none, none, closure("state"), none, none);
  p->onStateChanged(OV2_STATE_CHECKING, OV2_STATE_UNKNOWN);
  p->onStateChanged(OV2_STATE_PREPARING, OV2_STATE_CHECKING);
  EXPECT_EQ(calls(), "") << "not called inside the engine's poll";
  // Both calls have waited in the queue and run in order of arrival. The argument is the new
  // state, not the one before: 1 for checking, then 2 for preparing.
  runQueue();
  EXPECT_EQ(calls(), "state:1,state:2");
  EXPECT_TRUE(p->closures.onState.get());
}

TEST_F(DownloaderProjectTest, ProgressReachesTheScriptOncePerWholePercentAndTheTaskbarIsClearedAtTheEnd)
{
  window_record().taskbar = true;
  // Percents are cut, not rounded: 99.7 reports 99. 42.1, 42.9 and 42.0 are all 42 and give one
  // call; 0.0 and 0.4 share the 0. At 100 the taskbar state goes back to 0 while its value stays
  // at 99, the last one shown.
  static const struct
  {
    std::vector<float> reports;
    const char *seen;
    int taskbarState, taskbarValue;
  } CASES[] = {
    {{99.7f, 100.0f}, "progress:99,progress:100", 0, 99},
    {{42.1f, 42.9f, 42.0f}, "progress:42", 2, 42},
    {{0.0f, 0.4f, 1.0f}, "progress:0,progress:1", 2, 1},
  };
  for (const auto &c : CASES)
  {
    t.recordCalls();
    window_record().taskbarState = window_record().taskbarValue = 0;
    DownloaderProject *p = project();
    // All rows use the same project. Starting a new download forgets the last percent, so a row
    // does not depend on the one before.
    p->download(closure("progress"), none, none, none, none, none);
    for (float r : c.reports)
      p->onProgress(r);
    // Progress is seen without running the queue, so unlike a state it is called directly.
    EXPECT_EQ(calls(), c.seen);
    EXPECT_EQ(window_record().taskbarState, c.taskbarState);
    EXPECT_EQ(window_record().taskbarValue, c.taskbarValue);
  }
  // The window record is not part of the fixture, so the switch is put back for later tests.
  window_record().taskbar = false;
}

TEST_F(DownloaderProjectTest, PurifyReportsToTheClosureByItsDeclaredParameters)
{
  static const struct
  {
    const char *closure;
    const char *seen;
  } CASES[] = {
    {"function purified() { ::calls.append(\"purified\") }", "purified"},
    {"function purified(ok) { ::calls.append(\"purified:\" + ok) }", "purified:true"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.closure);
    t.recordCalls();
    DownloaderProject *p = project();
    // A closure without parameters is called plainly, and one with a parameter gets true. Calling
    // either with the wrong number of arguments would be a script error.
    p->purify(value(c.closure), {}, {});
    p->onPurifyDone();
    EXPECT_EQ(calls(), c.seen);
    // The line appears when an empty holder is called, so its absence shows that only the filled
    // one was tried.
    EXPECT_EQ(TestLogFile::instance().count("Trying to call NULL script callback!"), 0);
  }
}

TEST_F(DownloaderProjectTest, TheSynchronousCheckLearnsItsOutcomeOnce)
{
  static const struct
  {
    const char *name;
    std::function<void(DownloaderProject &)> report;
    int result;
  } CASES[] = {
    {"no damaged files", [](DownloaderProject &p) { p.onFilesCheckDone(); }, 1},
    {"damaged files", [](DownloaderProject &p) {
       TestStrings bad{"a"};
       p.onFilesCheckResult(&bad);
     }, 0},
    {"the check failed", [](DownloaderProject &p) { p.onError(OV2_ERROR_OVP); }, 2},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    DownloaderProject *p = project();
    SyncScriptCall sink;
    p->checkFilesFast(&sink);
    c.report(*p);
    // The report came on this thread, so the outcome must be there without waiting: 1 for intact
    // files, 0 for damaged ones, 2 for a failed check.
    EXPECT_EQ(sink.wait(0), c.result);
    // The sink lives in this loop's scope. If the project kept the pointer, a later notification
    // would write to an object that is gone.
    EXPECT_EQ(p->syncSink, nullptr);
  }
}

TEST_F(DownloaderProjectTest, TheFilesCheckAsOneCallDeliversTheEnginesReportsItself)
{
  static const struct
  {
    const char *name;
    FakeDownloadProject::Notification report;
    int result;
  } CASES[] = {
    {"passed", [](IOvmira2DownloaderProjectCB &cb) { cb.onFilesCheckDone(); }, 1},
    {"failed", [](IOvmira2DownloaderProjectCB &cb) { cb.onError(OV2_ERROR_OVP); }, 2},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    project(c.name);
    // A state change comes before the result, so the check has to go on delivering until the
    // outcome arrives. Nothing else in this test hands over the queued notifications.
    engine->notify([](IOvmira2DownloaderProjectCB &cb) { cb.onStateChanged(OV2_STATE_CHECKING, OV2_STATE_UNKNOWN); });
    engine->notify(c.report);
    EXPECT_EQ(check_project_files_sync(state, "/games/p", c.name, nullptr), c.result);
    EXPECT_EQ(engine->calls.back(), "checkFast");
  }
  // With a sink the 0 does not mean damaged files, only that the call returned after starting the
  // check. The sink itself answers -1 as long as no outcome is known.
  SyncScriptCall sink;
  EXPECT_EQ(check_project_files_sync(state, "/games/p", "passed", &sink), 0) << "with a sink it only starts the check";
  EXPECT_EQ(sink.wait(0), -1);
}

TEST_F(DownloaderProjectTest, AProjectTheLoaderRefusedFailsASynchronousCheckAtOnce)
{
  loader.refuseProjects = true;
  DownloaderProject *p = get_downloader_project(state, "", "");
  // The launcher's project exists even without an engine project behind it, so its methods must
  // cope with a null pointer.
  EXPECT_EQ(p->project.load(), nullptr);
  EXPECT_EQ(check_project_files_sync(state, "", "", nullptr), 2) << "no engine would ever answer";
  // No closure is stored, since no engine would ever report to it.
  p->download(closure("progress"), closure("done"), none, none, none, none);
  EXPECT_EQ(filledHolders(*p), "");
  EXPECT_EQ(p->getPackFilesSize("base"), 0u);
  EXPECT_FALSE(p->ovpExist());
}

TEST_F(DownloaderProjectTest, ALongOperationStopsThePackageDescriptionUpdateFirst)
{
  DownloaderProject *p = project();
  StoppableWorker *worker = new StoppableWorker;
  // The worker ends only when its event is set, so the download has to set it and then wait for
  // the thread.
  ASSERT_TRUE(p->workers.add(worker));
  p->worker = worker;
  p->download(none, none, none, none, none, none);
  EXPECT_EQ(p->worker, nullptr);
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("worker stopped"), std::string::npos) << "waited for before the download is queued";
  // The first two entries come from making the project, since this test does not clear the record.
  EXPECT_EQ(joinCalls(engine->calls), "setOvpCache /games/p/P_ovpcache,addExtraFile brannoc_downloader,stopActions,"
                                       "download");
}

TEST_F(DownloaderProjectTest, ForwardsReachTheEngineProject)
{
  DownloaderProject *p = project();
  engine->calls.clear();
  // The fake counts this size once per pack, so two packs give 200.
  engine->packSize = 100;
  p->addCleanupMask("*.log");
  p->addCleanupIgnoreMask("keep.log");
  p->enableContentPack("hd");
  p->enableContentPacks("/games/p/content");
  p->ignoreFileTimeInFastCheck();
  p->forceFileTimeInFastCheck();
  p->setPackPriority("hd", 7);
  p->resetFastCheckResult();
  EXPECT_EQ(p->getPackFilesSize("hd"), 100u);
  // The packs arrive sorted, as "audio hd". The empty set below still reaches the engine and is
  // recorded by name alone.
  EXPECT_EQ(p->getPacksFilesSize({"hd", "audio"}), 200u);
  EXPECT_EQ(p->getPacksFilesSize({}), 0u);
  EXPECT_EQ(joinCalls(engine->calls), "addCleanupMask *.log,addCleanupIgnoreMask keep.log,enablePack hd,"
                                       "enableContentPacks /games/p/content,setFileTimeCheckMode 1,"
                                       "setFileTimeCheckMode 2,setPackPriority hd 7,resetFastCheckResult,"
                                       "getPackFilesSize hd,getPacksFilesSize audio hd,getPacksFilesSize");
  EXPECT_FALSE(p->ovpExist()) << "no package description at the engine's path";
}

TEST_F(DownloaderProjectTest, AnUninstallThatLeavesFilesNamesTheFirstFiveAndCountsTheRest)
{
  // The "more" text is translated data: only its count placeholder is filled.
  static const struct
  {
    // %d takes the count and %% becomes one %, while %s and %n stay as plain text. Used as a
    // printf format, the third text would read arguments that nobody passed.
    const char *moreText;
    const char *shown;
  } CASES[] = {
    {nullptr, "ovmira/uninstall_more"},
    {"and %d more", "and 2 more"},
    {"%s and %d more %n", "%s and 2 more %n"},
    {"several more", "several more"},
    {"100%% of %d more", "100% of 2 more"},
  };
  const std::string csv = "/tmp/uninstall_more_" + std::to_string(getpid()) + ".csv";
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.shown);
    TestLogFile::instance().mark();
    // Without a loaded table a text shows as its own key, which is what the first row expects.
    loc_unload();
    if (c.moreText)
    {
      ASSERT_TRUE(ov_write_file(OvPath(csv), std::string("k;English\novmira/uninstall_more;") + c.moreText + "\n"));
      ASSERT_TRUE(loc_load_csv_file(csv.c_str(), "English"));
    }
    DownloaderProject *p = project();
    p->uninstall(none, closure("done"), none);
    // Seven files: a to e are named, and the remaining 7 - 5 = 2 go into the count.
    TestStrings locked{"a", "b", "c", "d", "e", "f", "g"};
    p->onFilesCheckResult(&locked);
    // The first line is a bare key because the table defines only the "more" text.
    const std::string box = std::string("MessageBox with message \"ovmira/uninstall_fail\n\na\nb\nc\nd\ne\n") + c.shown +
                            "\n\" suppressed";
    EXPECT_EQ(TestLogFile::instance().count(box), 1) << TestLogFile::instance().since();
  }
  loc_unload();
  ov_delete_file(OvPath(csv));
  EXPECT_EQ(calls(), "") << "the done closure waits for the uninstall's end";
}

TEST_F(DownloaderProjectTest, AFastCheckWithBadFilesShowsNoBox)
{
  DownloaderProject *p = project();
  p->checkFilesFast(none, none, closure("broken"));
  TestStrings bad{"x"};
  // The same notification that opens a box during an uninstall only calls the closure during a
  // check.
  p->onFilesCheckResult(&bad);
  EXPECT_EQ(calls(), "broken:-");
  EXPECT_EQ(TestLogFile::instance().count("MessageBox"), 0);
}

TEST_F(DownloaderProjectTest, AFinishedDownloadSeedsOnlyWhenAllowedAndIsCountedEitherWay)
{
  UdpReceiver server;
  // The counters go out as UDP packets to a receiver in this test, which can then read them one at
  // a time.
  ASSERT_TRUE(launcher_statsd().init("launcher", "vantorra", "127.0.0.1", server.port()));
  for (bool seeding : {false, true})
  {
    SCOPED_TRACE(seeding ? "seeding on" : "seeding off");
    LogCapture online;
    DownloaderProject *p = project(seeding ? "Seeding" : "Stopping");
    p->seedingOn = seeding;
    engine->calls.clear();
    p->onStateChanged(OV2_STATE_DOWNLOADING, OV2_STATE_PREPARING);
    // 15 is the length of the prefix with its comma. The rest of the packet is not compared.
    EXPECT_EQ(server.next().compare(0, 15, "download_start,"), 0);
    p->onStateChanged(OV2_STATE_SEEDING, OV2_STATE_DOWNLOADING);
    EXPECT_EQ(server.next().compare(0, 18, "download_finished,"), 0);
    // With seeding off the launcher itself has to stop the engine when it begins to seed; with
    // seeding on it leaves the engine alone.
    EXPECT_EQ(joinCalls(engine->calls), seeding ? "" : "stopCurrent");
    EXPECT_EQ(online.count(std::string(p->name) + " start"), 1);
    EXPECT_EQ(online.count(std::string(p->name) + " done"), 1);
  }
  // Waits briefly for one more packet, so a counter sent twice would be caught.
  EXPECT_EQ(server.next(200), "") << "each counted once";
  launcher_statsd().shutdown();
}

TEST_F(DownloaderProjectTest, IdleFollowsTheEnginesStateReports)
{
  DownloaderProject *p = project();
  p->onStateChanged(OV2_STATE_CHECKING, OV2_STATE_UNKNOWN);
  EXPECT_FALSE(p->idleEvent.isSet());
  // The return to the unknown state is what marks the project idle, so whoever waits for the event
  // depends on this report.
  p->onStateChanged(OV2_STATE_UNKNOWN, OV2_STATE_CHECKING);
  EXPECT_TRUE(p->idleEvent.isSet());
}

TEST_F(DownloaderProjectTest, JustUpdateModeEndsAfterACheckOnlyWhenAScriptWaitedForIt)
{
  state.justUpdateMode = true;
  // A value the code under test does not set here, so an untouched exit code can be told from the
  // 0 of a finished update.
  window_run_state().exitCode = 100;
  DownloaderProject *p = project();
  p->checkFilesFast(none, none, none);
  // No closure was given for the result, so the finished check leaves the exit code alone.
  p->onFilesCheckDone();
  EXPECT_EQ(window_run_state().exitCode, 100);
  p->checkFilesFast(none, closure("checked"), none);
  p->onFilesCheckDone();
  EXPECT_EQ(window_run_state().exitCode, 0);
  EXPECT_EQ(calls(), "checked:true");
}

TEST_F(DownloaderProjectTest, ThePackageComparisonCollectsTheChangedFilesInTheGameFolder)
{
  DownloaderProject *p = project();
  TestStrings changed{"bin/game", "data/a.pak", "bin/game"};
  // The notification arrives on another thread, and the event tells this one that the comparison
  // is complete.
  std::thread engine_thread([&] { p->onFilesStatus(&changed); });
  ASSERT_TRUE(p->compareDoneEvent.wait(5000));
  // Joined before `changedFiles` is read, so the two threads never use it at the same time.
  engine_thread.join();
  // The names are joined to the game folder, and bin/game, reported twice, is kept once.
  EXPECT_EQ(p->changedFiles, (std::set<OvPath>{OvPath("/games/p/bin/game"), OvPath("/games/p/data/a.pak")}));
}
