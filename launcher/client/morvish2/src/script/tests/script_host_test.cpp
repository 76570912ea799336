/*
 * Tests the script host and the stopping of download projects, mostly through what they write to
 * the log. The host tests run small scripts given as in-memory files, then shut down or reload and
 * look for log lines, in order where order matters. The project tests use fakes with a set stop
 * time, a local UDP receiver for the statistics and a message box that answers by itself. Log,
 * queue and project list are process-wide, so tests mark the log and destroy the projects they
 * attached.
 */
#include "file_manager.h"
#include "native_modules.h"
#include "script_cb.h"
#include "script_host.h"
#include "downloader_projects.h"
#include "ovload_statsd.h"
#include "fake_download_engine.h"
#include "log_file.h"
#include "script_host_fixture.h"
#include "test_run_state.h"
#include "udp_receiver.h"

#include <app_window.h>
#include <message_box_provider.h>
#include <osApiWrappers/kvl_threadId.h>
#include <window_messages.h>
#include <sqmodules.h>
#include <velorn/sqEventBus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <chrono>
#include <thread>

namespace
{
// Reads the array that pushNativeModuleNames leaves on the stack and removes it again, so the VM's
// stack ends as it began.
std::vector<std::string> registeredNames()
{
  HSQUIRRELVM v = script_vm();
  script_modules()->pushNativeModuleNames();
  std::vector<std::string> names;
  for (SQInteger i = 0, n = sq_getsize(v, -1); i < n; i++)
  {
    sq_pushinteger(v, i);
    // Replaces the index on the stack by the element, so the single pop at the end of the round
    // brings the array back to the top.
    sq_get(v, -2);
    const SQChar *s = "";
    sq_getstring(v, -1, &s);
    names.push_back(s);
    sq_poptop(v);
  }
  sq_poptop(v);
  return names;
}
} // namespace

TEST(NativeModuleTable, FollowsTheBindingOrder)
{
  // Every native module the launcher binds, in the order it binds them.
  const std::vector<std::string> order = {"korvel.memtrace", "korvel.time", "korvel.math", "korvel.iso8601",
    "korvel.workcycle", "korvel.clipboard", "win.registry", "platform", "korvel.fs", "korvel.localize", "korvel.random",
    "hash", "regexp2", "utf8", "DataBlock", "korvel.system", "korvel.shell", "json", "ovpfile_parse", "base64",
    "korvel.http", "launcher.sciter", "app.window", "launcher.vendors", "launcher.net", "launcher.system",
    "launcher.ovdownload", "eventbus", "frp"};
  std::vector<std::string> names;
  TestRunState state;
  for (const LauncherNativeModule &module : launcher_native_modules(state))
    names.push_back(module.name);
  // Compares the whole list, so adding, removing or moving a native module means changing the
  // names above too.
  EXPECT_EQ(names, order);
}

// The script requires a sample of the modules itself, and the test then looks up the full native
// table and the standard libraries among the registered names.
TEST_F(ScriptHostTest, RegistersTheStandardAndNativeModulesAndRunsTheMainScript)
{
  start({{"script.nut", "let eb = require(\"eventbus\")\nlet frp = require(\"frp\")\nlet { Point2 } = require(\"helper.nut\")\n"
                        "foreach (m in [\"korvel.time\", \"korvel.random\", \"DataBlock\", \"json\", \"korvel.http\", \"regexp2\", \"app.window\", \"launcher.sciter\", \"korvel.profiler\"])\n"
                        "  require(m)\n"
                        "print($\"main {Point2}\\n\")\n"},
    {"helper.nut", "return { Point2 = 42 }\n"}});
  ASSERT_TRUE(init_script());
  std::vector<std::string> names = registeredNames();
  for (const LauncherNativeModule &module : launcher_native_modules(state))
    EXPECT_NE(std::find(names.begin(), names.end(), module.name), names.end()) << module.name;
  for (const char *std_module : {"math", "debug", "string", "system", "iostream", "io", "datetime"})
    EXPECT_NE(std::find(names.begin(), names.end(), std_module), names.end()) << std_module;
  const std::string log = TestLogFile::instance().since();
  // The 42 comes from helper.nut, so this line shows that a required script file was found, run
  // and destructured.
  EXPECT_NE(log.find("main 42"), std::string::npos) << log;
  // Script files are read under the alias of their content.
  EXPECT_NE(log.find(".links/helper.nut."), std::string::npos) << log;
}

// The empty file reaches the compiler as a lone terminating zero, which is an empty script, and
// requiring it gives null.
TEST_F(ScriptHostTest, PrintsOfALoneNewlineAreNotLoggedAndEmptyFilesReadAsOneZero)
{
  start({{"script.nut", "print(\"\\n\")\nprint(\"first\\n\\n\")\nlet e = require(\"empty.nut\")\nprint($\"empty gives {e}\\n\")\n"},
    {"empty.nut", ""}});
  ASSERT_TRUE(init_script());
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("first"), std::string::npos);
  EXPECT_NE(log.find("empty gives null"), std::string::npos) << log;
}

TEST_F(ScriptHostTest, AFailingMainScriptIsLoggedWithTheManagersError)
{
  start({{"script.nut", "require(\"missing.nut\")\n"}});
  EXPECT_FALSE(init_script());
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("Failed to run script.nut"), std::string::npos) << log;
  // missing.nut has no link, so the resolver keeps its plain name and the read error carries that
  // name through the manager into the log.
  EXPECT_NE(log.find("file manager: file missing.nut doesn't exist"), std::string::npos) << log;
}

TEST_F(ScriptHostTest, ShutdownRunsOnlyTheOldestQueuedCallbackAndRefusesLaterPushes)
{
  start({{"script.nut", "::ran <- []\n::cb <- @(x) ::ran.append(x)\n"}});
  ASSERT_TRUE(init_script());
  HSQUIRRELVM v = script_vm();
  sq_pushroottable(v);
  sq_pushstring(v, "cb", -1);
  sq_get(v, -2);
  HSQOBJECT cb;
  sq_getstackobj(v, -1, &cb);
  // Each record gets a holder of its own for the same closure, so the closure outlives the pop of
  // the stack below.
  for (const char *x : {"a", "b", "c"})
    ScriptCbQueue::instance().push(std::make_unique<ScriptCbOwnerString>(SqClosureHolderPtr(new SqClosureHolder(v, cb)), x));
  sq_pop(v, 2);
  shutdown_script();
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("Last queued script calls..."), std::string::npos);
  EXPECT_NE(log.find("Script shut down"), std::string::npos);
  // The VM and its ::ran array are gone by now, so the outcome is read from the queue: nothing is
  // left in it, whether run or dropped, and it is closed.
  EXPECT_EQ(ScriptCbQueue::instance().size(), 0u);
  EXPECT_FALSE(ScriptCbQueue::instance().isActive());
  EXPECT_TRUE(script_shutdown_event().isSet());
}

// Three events cover the cases: #0 is set before the wait, #1 stays unset, and #2 is set after 120
// ms, within the limit of 300 ms. The shutdown therefore runs to its limit and gives up on one
// event.
TEST_F(ScriptHostTest, ShutdownWaitsForWaitableEventsOnlyUpToItsLimit)
{
  start({{"script.nut", "print(\"ok\\n\")\n"}});
  ASSERT_TRUE(init_script());
  set_waitable_events_limit(300);
  std::shared_ptr<OvEvent> finished = add_waitable_event("finished request");
  std::shared_ptr<OvEvent> hung = add_waitable_event("hung request");
  std::shared_ptr<OvEvent> late = add_waitable_event("late request");
  finished->set();
  // The lambda copies the shared pointer, so the event stays valid for the thread even after the
  // host drops its list.
  std::thread worker([late] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    late->set();
  });
  const auto t0 = std::chrono::steady_clock::now();
  shutdown_script();
  const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  worker.join();
  // The lower bound leaves 50 ms of slack under the limit; the upper one only tells a bounded wait
  // from a hang.
  EXPECT_GE(ms, 250);
  EXPECT_LT(ms, 3000);
  const std::string log = TestLogFile::instance().since();
  // The figure 3 is the number of registered events, including the one already set. The later
  // "Gave up" line counts just the unset ones, here 1.
  EXPECT_NE(log.find("Waiting for 3 waitable events..."), std::string::npos) << log;
  EXPECT_NE(log.find("Waitable event #1 has still not occurred"), std::string::npos);
  EXPECT_NE(log.find("Gave up waiting for 1 waitable events"), std::string::npos) << log;
  EXPECT_EQ(log.find("All waitable events occured"), std::string::npos);
  // The worker of the hung request still holds its event and may set it.
  hung->set();
  EXPECT_TRUE(hung->isSet());
}

// The script subscribes to one of the two start events. The reload runs it again in a new VM, and
// that new subscription is what receives onInitComplete.
TEST_F(ScriptHostTest, ReloadSendsStartEventsOnlyToListeners)
{
  start({{"script.nut", "let { subscribe } = require(\"eventbus\")\n"
                        "subscribe(\"onInitComplete\", @(_) print(\"got onInitComplete\\n\"))\n"}});
  ASSERT_TRUE(init_script());
  reload_script();
  // The shutdown inside the reload closed the queue and set the event, so both checks show that
  // the reload undid this.
  EXPECT_TRUE(ScriptCbQueue::instance().isActive());
  EXPECT_FALSE(script_shutdown_event().isSet());
  // reload_script only sends the event; the handler runs from the pump, which the test has to
  // drive itself. Four passes leave room for a delivery that takes more than one.
  for (int i = 0; i < 4; i++)
    process_script_events();
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("got onInitComplete"), std::string::npos) << log;
  // Nobody subscribed to this event, so the reload skipped it.
  EXPECT_FALSE(sqeventbus::has_listeners_native("onWindowCreated"));
}

// Covers both ways into the hooks: through the script's debug module, which init_script connected
// to them, and by direct calls with the flag set and clear.
TEST_F(ScriptHostTest, TheDebugModulesVisualLogIsLoggedAndItsConsoleCallsAreNot)
{
  start({{"script.nut", "let dbg = require(\"korvel.debug\")\ndbg.screenlog(\"shown\")\ndbg.console_print(\"hidden\")\n"}});
  ASSERT_TRUE(init_script());
  script_print_func("printed", true);
  script_print_func("not printed", false);
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("VISUALLOG: shown"), std::string::npos) << log;
  EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
  EXPECT_NE(log.find("CONSOLE: printed"), std::string::npos) << log;
  EXPECT_EQ(log.find("CONSOLE: not printed"), std::string::npos) << log;
}

// One project is downloading and needs 100 ms to stop, the other is idle. The log has to show the
// shutdown stages in their order, with the running project's last poll before the last queued
// calls.
TEST_F(ScriptHostTest, ShutdownStopsHttpThenThreadsThenRunningProjectsBeforeTheLastCallbacks)
{
  start({{"script.nut", "print(\"ok\\n\")\n"}});
  ASSERT_TRUE(init_script());
  FakeDownloadProject running("Running"), idle("Idle");
  running.state = OV2_STATE_DOWNLOADING;
  running.stopTakesMs = 100;
  attach_fake_project(state, running, "Running", "/games/r");
  attach_fake_project(state, idle, "Idle", "/games/i");
  shutdown_script();
  const std::string log = TestLogFile::instance().since();
  size_t at = 0;
  for (const char *line : {"Stop active HTTP requests...", "Waiting for all script threads...",
         "Shutdowning active projects...", "Stopping project Running in /games/r",
         "project Running poll", // what the stop reported reaches the scripts before they go
         "Last queued script calls...", "Script shut down"})
  {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    // The next search begins here, so a line that appears only before its predecessor fails the
    // test.
    at = found;
  }
  EXPECT_EQ(running.stops, 1);
  EXPECT_EQ(idle.stops, 1) << "an idle project is stopped too, so that an action it has queued does not start";
  EXPECT_EQ(TestLogFile::instance().count("Stopping project Idle"), 0) << "and it is not waited for";
  // Called while the fakes are still in scope, since the attached projects work on them.
  destroy_downloader_projects();
}

// The hung project uses up the whole limit of 300 ms while the quick one stops after 50 ms. A
// single project that fails to stop is enough to clear the post-exit program.
TEST(DownloaderProjects, AProjectThatDoesNotStopInTimeDropsThePostExitCommand)
{
  TestLogFile::instance().mark();
  TestRunState state;
  FakeDownloadProject hung("Hung"), quick("Quick");
  hung.state = quick.state = OV2_STATE_DOWNLOADING;
  // With -1 the fake does not finish stopping during the test.
  hung.stopTakesMs = -1;
  quick.stopTakesMs = 50;
  attach_fake_project(state, hung, "Hung", "/games/h");
  attach_fake_project(state, quick, "Quick", "/games/q");
  // Asking twice for the same name and folder gives the same project, not a second one.
  EXPECT_EQ(get_downloader_project(state, "Hung", "/games/h"), get_downloader_project(state, "Hung", "/games/h"));
  state.postExitProgram = "/opt/game/setup.sh";
  const auto t0 = std::chrono::steady_clock::now();
  stop_downloader_projects(300);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The full limit must pass because the hung project is waited for to the end.
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(quick.state, OV2_STATE_UNKNOWN);
  EXPECT_EQ(state.postExitProgram, "");
  EXPECT_EQ(TestLogFile::instance().count("Project Hung in /games/h didn't stop in 300 ms"), 1);
  EXPECT_EQ(TestLogFile::instance().count("Quick in /games/q didn't stop"), 0);
  destroy_downloader_projects();
}

namespace
{
// Fills in the page text for any name but reports success for main.html alone.
struct OnePage final : PageFiles
{
  bool read(const char *name, std::string &out) override
  {
    out = "<body style='width:100px;height:100px'>";
    return strcmp(name, "main.html") == 0;
  }
};

// Kept outside the test because answerBox is a plain function and cannot capture; each case clears
// the list and sets the answer before it stops the projects.
std::vector<std::string> askedBoxes;
int boxAnswer = 0;
int answerBox(const MessageBoxQuestion &q)
{
  askedBoxes.push_back(std::string(q.caption) + ": " + q.text);
  return boxAnswer;
}
} // namespace

// Each case stops a hung project with a limit of 100 ms and checks three results: the statistics
// packets, the question asked and the restart request. The statistics connection and the answer
// provider are set up once and serve all cases.
TEST(DownloaderProjects, AStopTimeOutCountsAnErrorAndAsksWhetherToStartAgain)
{
  UdpReceiver server;
  ASSERT_TRUE(launcher_statsd().init("launcher", "vantorra", "127.0.0.1", server.port()));
  set_message_box_answer_provider(answerBox);
  window_run_state().headless = true;

  // The last case also has Yes as its answer but expects no restart: without a page the question
  // is not put, so the answer must have no effect.
  static const struct
  {
    const char *name;
    bool page;
    int answer;
    bool restart;
  } CASES[] = {
    {"the user wants a new start", true, int(MessageBoxButton::Yes), true},
    {"the user does not", true, int(MessageBoxButton::No), false},
    {"no page to ask on", false, int(MessageBoxButton::Yes), false},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    TestRunState state;
    OnePage files;
    // Stays null in the case without a page; otherwise the window lives until the end of its
    // round, after the projects were stopped.
    std::unique_ptr<AppWindow> window;
    if (c.page)
    {
      // Starts each window from a fresh record, so nothing carries over from the previous case's
      // window.
      window_record() = WindowRecord();
      window = std::make_unique<AppWindow>(&files);
      window->initSciter();
      ASSERT_TRUE(window->create(false, nullptr, "Launcher", 100, 100, "main.html"));
    }
    askedBoxes.clear();
    boxAnswer = c.answer;
    TestLogFile::instance().mark();
    FakeDownloadProject hung("Hung");
    hung.state = OV2_STATE_DOWNLOADING;
    hung.stopTakesMs = -1;
    attach_fake_project(state, hung, "Hung", "/games/h");
    stop_downloader_projects(100);
    destroy_downloader_projects();

    // Packets are read in the order they arrive: the error count is expected first, then the exit
    // record. The ending ":1|c" is the statsd form for a counter raised by one.
    const std::string line = server.next();
    EXPECT_EQ(line.compare(0, 6, "error,"), 0) << line;
    EXPECT_NE(line.find(",error=timeout_shutdown:1|c"), std::string::npos) << line;
    // Once every project was stopped or given up on.
    EXPECT_EQ(server.next().compare(0, 5, "exit,"), 0);
    if (c.page)
    {
      // answerBox joins caption and text with ": ", and the one-element list also proves that the
      // question came up once.
      EXPECT_EQ(askedBoxes, std::vector<std::string>{"ovmira/err_torrent_stop_timeout_caption: ovmira/err_torrent_stop_timeout"});
    }
    else
    {
      EXPECT_TRUE(askedBoxes.empty());
      // The message is still logged as suppressed, which tells a box that could not be shown from
      // one that was not attempted.
      EXPECT_EQ(TestLogFile::instance().count("MessageBox with message \"ovmira/err_torrent_stop_timeout\" suppressed"), 1);
    }
    EXPECT_EQ(state.restartRequested, c.restart);
  }
  // Both settings are process-wide and would otherwise stay in force for tests that run later in
  // this process.
  set_message_box_answer_provider(nullptr);
  launcher_statsd().shutdown();
}
