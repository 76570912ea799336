/*
 * Drives the registry of downloader projects against fake engine projects: how they are found or
 * created, polled, asked whether they are idle, switched to seeding and stopped at shutdown.
 * Engine notifications are queued by the fake and reach the script closures only when a poll or
 * the shutdown stop delivers them. The fixture's engine pointer follows the project asked for
 * last, so a test that needs an earlier engine keeps its own copy. The shutdown tests also listen
 * on a local UDP port for the statistics the launcher sends.
 */
#include "ovload_statsd.h"
#include "downloader_project_fixture.h"
#include "udp_receiver.h"

#include <ov_watchdog.h>
#include <page_ops.h>
#include <sciter_cache.h>

TEST_F(DownloaderProjectTest, OneProjectPerNameAndFolderMadeOnFirstUse)
{
  DownloaderProject *first = get_downloader_project(state, "P", "/games/a");
  static const struct
  {
    const char *name, *folder;
    bool same;
  } CASES[] = {
    {"P", "/games/a", true},
    {"Q", "/games/a", false},
    {"p", "/games/a", false},
    // Linux keeps folders that differ in letter case apart: two installations.
    {"P", "/games/A", false},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(std::string(c.name) + " " + c.folder);
    EXPECT_EQ(get_downloader_project(state, c.name, c.folder) == first, c.same);
  }
  // The first case finds the existing project and the other three make new ones, which gives four
  // with the initial call.
  EXPECT_EQ(loader.made.size(), 4u) << "one engine project per launcher project";
  EXPECT_EQ(TestLogFile::instance().count("Created downloader project for P at /games/a"), 1);
  FakeDownloadProject &engine_a = *loader.made[0];
  EXPECT_EQ(engine_a.callback, first);
  EXPECT_EQ(engine_a.calls, (std::vector<std::string>{"setOvpCache /games/a/P_ovpcache",
                               "addExtraFile brannoc_downloader"}));
}

TEST_F(DownloaderProjectTest, PollsDeliverOneNotificationOfEveryProjectPerCall)
{
  DownloaderProject *a = project("A");
  // Must be saved here, since the next project() call points engine at B.
  FakeDownloadProject *engine_a = engine;
  project("B");
  a->download(closure("progress"), none, none, none, none, none);
  for (float percent : {10.0f, 20.0f})
    engine_a->notify([percent](IOvmira2DownloaderProjectCB &cb) { cb.onProgress(percent); });
  engine->notify([](IOvmira2DownloaderProjectCB &cb) { cb.onProgress(50.0f); });
  // The first poll takes 10 from A and 50 from B, which has no closure to hear it. A still holds
  // 20, so the result is true; the second poll empties the queue and returns false.
  EXPECT_TRUE(poll_downloader_projects());
  EXPECT_EQ(calls(), "progress:10");
  EXPECT_FALSE(poll_downloader_projects());
  EXPECT_EQ(calls(), "progress:10,progress:20");
}

TEST_F(DownloaderProjectTest, ProjectsAreIdleWhileNoneRunsAnAction)
{
  static const struct
  {
    int32_t state;
    bool idle;
  } CASES[] = {
    {OV2_STATE_UNKNOWN, true},   {OV2_STATE_CHECKING, false}, {OV2_STATE_DOWNLOADING, false},
    {OV2_STATE_DONE, true},      {OV2_STATE_SEEDING, true},   {OV2_STATE_PATCH_GAMERES, false},
  };
  EXPECT_TRUE(downloader_projects_idle()) << "no project at all";
  project("Idle");
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.state);
    // Asking again for the same name also points engine back at the project whose state this case
    // sets.
    project("Other");
    engine->state = c.state;
    EXPECT_EQ(downloader_projects_idle(), c.idle);
  }
}

TEST_F(DownloaderProjectTest, ANewProjectTakesItsSeedingFlagFromThePageAndTheSwitchReachesExistingOnes)
{
  page::set_control_state("seeding_on", ui::STATE_CHECKED, 0);
  DownloaderProject *a = project("A");
  EXPECT_TRUE(a->seedingOn) << "the page cache remembers the checkbox before the page exists";
  page::set_control_state("seeding_on", 0, ui::STATE_CHECKED);
  EXPECT_TRUE(a->seedingOn) << "read once, at creation";
  DownloaderProject *b = project("B");
  EXPECT_FALSE(b->seedingOn);
  set_downloader_projects_seeding(true);
  EXPECT_TRUE(a->seedingOn && b->seedingOn);
  set_downloader_projects_seeding(false);
  EXPECT_FALSE(a->seedingOn || b->seedingOn);
  // The cache outlives the test, so the remembered checkbox would leak into later ones.
  sciter_cache().clear();
}

TEST_F(DownloaderProjectTest, TheShutdownStopWaitsOnlyForRunningProjectsAndDropsEveryClosure)
{
  UdpReceiver server;
  ASSERT_TRUE(launcher_statsd().init("launcher", "vantorra", "127.0.0.1", server.port()));
  DownloaderProject *idle = project("Idle");
  FakeDownloadProject *idle_engine = engine;
  idle->checkFilesFast(closure("progress"), closure("checked"), none);
  idle->addZipSectionHandler("ui", "ui/", closure("mounted"), false);
  DownloaderProject *running = project("Running");
  engine->state = OV2_STATE_DOWNLOADING;
  // The stop takes a while, yet stays far below the 5000 ms limit, so the wait is real but no
  // timeout may be reported.
  engine->stopTakesMs = 50;
  running->download(closure("progress"), closure("done"), none, closure("state"), none, none);
  SyncScriptCall sink;
  running->syncSink = &sink;
  OvWatchdog watchdog(30);
  watchdog.resume();
  set_launcher_watchdog(&watchdog);
  static bool watched_while_waiting;
  // Starts as true, so the later check passes only if the callback really ran during the stop and
  // saw the watchdog paused. It is static because the lambda captures nothing.
  watched_while_waiting = true;
  engine->notify(
    [](IOvmira2DownloaderProjectCB &) { watched_while_waiting = launcher_watchdog()->enabledEvent.isSet(); });

  stop_downloader_projects(5000);
  // The watchdog lives on this test's stack, so the global pointer must be cleared before it goes
  // out of scope.
  set_launcher_watchdog(nullptr);
  EXPECT_FALSE(watched_while_waiting) << "a long stop must not trip the watchdog";
  EXPECT_TRUE(watchdog.enabledEvent.isSet()) << "and it watches again afterwards";
  EXPECT_EQ(idle_engine->stops, 1) << "an idle project may still hold a queued action";
  EXPECT_EQ(TestLogFile::instance().count("Stopping project Idle"), 0) << "not waited for";
  EXPECT_EQ(TestLogFile::instance().count("Stopping project Running"), 1);
  EXPECT_TRUE(running->idleEvent.isSet()) << "the engine's idle report was delivered";
  for (DownloaderProject *p : {idle, running})
  {
    EXPECT_EQ(p->syncSink, nullptr);
    EXPECT_TRUE(p->zipSectionHandlers.empty());
    for (const SqMainHolder *h : {&p->closures.onProgress, &p->closures.onDone, &p->closures.onCheckDone,
           &p->closures.onState})
      EXPECT_EQ(h->get(), nullptr);
  }
  // One exit message arrives first, then 200 ms of silence shows that nothing else was sent.
  EXPECT_EQ(server.next().compare(0, 5, "exit,"), 0);
  EXPECT_EQ(server.next(200), "") << "no timeout counted";
  launcher_statsd().shutdown();
}

TEST_F(DownloaderProjectTest, WithoutProjectsTheShutdownStopOnlyCountsTheExit)
{
  UdpReceiver server;
  ASSERT_TRUE(launcher_statsd().init("launcher", "vantorra", "127.0.0.1", server.port()));
  EXPECT_FALSE(poll_downloader_projects());
  // With no project there is nothing to wait for, so even a short limit of 100 ms must not count
  // as a timeout.
  stop_downloader_projects(100);
  EXPECT_EQ(server.next().compare(0, 5, "exit,"), 0);
  EXPECT_EQ(server.next(200), "");
  launcher_statsd().shutdown();
}
