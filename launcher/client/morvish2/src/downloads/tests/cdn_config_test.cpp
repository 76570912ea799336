#include "cdn_config.h"
#include "ovpmaster_addresses.h"
#include "launcher_script_run.h"
#include "recording_loader.h"

#include <ov_file.h>
#include <ov_httpTestKit.h>
#include <ov_path.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Calls = std::vector<std::string>;


// Carries the awkward inputs on purpose: trackers out of order, repeated and empty, a seed without
// an address, a tier of 0, a seed that also offers https, and a "silent" member with only one of
// its two limits.
const char *const FULL_DOC = R"({"status": "OK", "ip": "10.1.2.3", "country": "NL",
  "trackers": ["udp://t2", "udp://t1", "udp://t1", ""], "local_trackers": ["udp://local"],
  "seed_trackers": ["udp://seeding"], "high_seeds": ["http://hb2", "http://hb1"], "force_seeds": ["http://forced"],
  "seeds": [{"url": "http://s1/", "tier": 0}, {"url": "", "tier": 2}, {"url": "http://s2/", "tier": 3, "https": 1}],
  "speed_min": 100, "speed_good": 200, "hb_check": 30, "silent": {"conn": 7}})";

// The package server of each case is a folder of the stand-in's files, so
// that every case answers its own document.
class CdnConfig : public ::testing::Test
{
protected:
  // The loader is connected last, once the server is known to run and the addresses are back to
  // their defaults.
  void SetUp() override
  {
    svc = ov_service();
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->reset());
    reset_ovpmaster_addresses();
    run.state.loader = &loader;
  }
  // The stop event goes first so that a request waiting for the script's answer can give up. The
  // loader is detached only after the client is stopped and the queue drained, because until then
  // a late configuration could still be applied to it.
  void TearDown() override
  {
    script_shutdown_event().set();
    OvHttp::getClient()->stopAll();
    run.drain();
    run.state.loader = nullptr;
    reset_ovpmaster_addresses();
  }
  // Serves `doc` as the configuration of the server `name`.
  void serve(const std::string &name, const std::string &doc)
  {
    // The override below ends at the folder `name`, and the request adds launcher/cdn_conf.php to
    // it, so the file has to lie at exactly this depth.
    const std::string folder = svc->filesDir + "/" + name + "/launcher";
    ASSERT_TRUE(ov_create_folders(OvPath(folder.c_str())));
    ASSERT_TRUE(ov_write_file(OvPath((folder + "/cdn_conf.php").c_str()), doc));
    run("dl.overrideOvpmaster(\"" + svc->http("127.0.0.1", "/files/" + name) + "\")");
  }
  // The result is the printed return value of the call: "true" says that a request was started,
  // not that its document was accepted.
  std::string setup(const std::string &callback, const std::string &tag = "")
  {
    return run("print(dl.setupCDN(\"launcher\", \"game\", \"" + tag + "\", " + callback + "))");
  }
  // This line is taken as the sign that a configuration went through. A test marks the log before
  // its request so that an earlier case's line is not counted.
  bool waitApplied() { return run.pumpUntil([&] { return TestLogFile::instance().count("HTTP seeds balancer speeds") > 0; }); }
  bool waitLogged(const std::string &text, int n = 1)
  {
    return run.pumpUntil([&] { return TestLogFile::instance().count(text) >= n; });
  }
  const OvService *svc = nullptr;
  RecordingLoader loader;
  LauncherScriptRun run;
};
} // namespace

TEST_F(CdnConfig, TheDocumentIsAppliedToTheLoaderInItsOrder)
{
  struct Case
  {
    const char *name, *doc;
    Calls applied;
    const char *logged;
  };
  const Case cases[] = {
    {"status_only", R"({"status": "OK"})", {"setHttpSeedSpeeds 0 0", "setHighbandCheckInterval 0", "setSilentModeLimits 0 0"},
      "Our IP , country code "},
    {"full", FULL_DOC,
      {"setTrackers udp://t1 udp://t2", "setLocalTrackers udp://local", "setSeedTrackers udp://seeding",
        "addHttpSeed http://s1/ 1", "addHttpSeed http://s2/ 3", "addHighbandSeed http://hb1", "addHighbandSeed http://hb2",
        "forceHttpSeed http://forced", "setHttpSeedSpeeds 100 200", "setHighbandCheckInterval 30",
        "setSilentModeLimits 0 7"},
      "Our IP 10.1.2.3, country code NL"},
    {"wrong_member_types",
      R"({"status": "OK", "ip": 5, "trackers": "udp://t1", "seeds": [5, {"url": 7}, {"url": "http://s", "tier": "2"}],
        "speed_min": "9", "silent": 3})",
      {"addHttpSeed http://s 1", "setHttpSeedSpeeds 0 0", "setHighbandCheckInterval 0", "setSilentModeLimits 0 0"},
      "Our IP , country code "},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new recorder per case keeps the call lists apart. The state has to point back to the
    // fixture's loader before this one goes out of scope.
    RecordingLoader fresh;
    run.state.loader = &fresh;
    serve(c.name, c.doc);
    TestLogFile::instance().mark();
    EXPECT_EQ(setup("null", "beta"), "true");
    ASSERT_TRUE(waitApplied());
    EXPECT_EQ(fresh.calls(), c.applied);
    EXPECT_EQ(TestLogFile::instance().count(c.logged), 1);
    run.state.loader = &loader;
  }
  bool asked = false;
  // Searches the server's own request list, which proves that the project and the tag were really
  // sent in the query.
  for (const std::string &r : svc->requests())
    asked = asked || r.find("/files/full/launcher/cdn_conf.php?proj=game&tag=beta") != std::string::npos;
  EXPECT_TRUE(asked);
}

// Separates two kinds of failure. A well-formed document with a status other than "OK" is a final
// answer, so one host is asked; text that cannot be parsed or lacks a status sends the request on
// to the second host. The lower-case "ok" case pins down that the status is compared exactly.
TEST_F(CdnConfig, ABadDocumentAppliesNothingAndSaysWhy)
{
  struct Case
  {
    const char *name, *doc, *logged;
    int attempts; // the two hosts' answers both rejected, or one error answer accepted
  };
  const Case cases[] = {
    {"error_status", R"({"status": "BANNED", "error": "denied"})", "CDN config error: BANNED (denied)", 1},
    {"lower_case_ok", R"({"status": "ok"})", "CDN config error: ok ()", 1},
    {"no_status", R"({"trackers": ["udp://t1"]})", "Wrong CDN config", 2},
    {"html_page", "<html><body>Bad gateway</body></html>", "Couldn't parse CDN config", 2},
    {"not_an_object", "\"OK\"", "Wrong CDN config", 2},
    {"truncated", R"({"status": "OK", "trackers": ["udp://t1")", "Couldn't parse CDN config", 2},
  };
  // One fallback host besides the main one gives the two attempts that the malformed documents
  // expect.
  run("dl.ovpmasterFallbackHosts([\"127.0.0.2\"])");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Starts the case with an empty request list, so that the size checked at the end equals this
    // case's attempts.
    ASSERT_TRUE(svc->reset());
    serve(c.name, c.doc);
    TestLogFile::instance().mark();
    EXPECT_EQ(setup("@(t) t"), "true");
    ASSERT_TRUE(waitLogged(c.logged, c.attempts)) << TestLogFile::instance().since();
    // That nothing more happens cannot be waited for, so the test leaves time for a further
    // attempt or a late application to show up before it counts.
    ov_sleep(300);
    run.drain();
    EXPECT_TRUE(loader.calls().empty());
    EXPECT_EQ(TestLogFile::instance().count(c.logged), c.attempts);
    EXPECT_EQ(TestLogFile::instance().count("doing failback call"), c.attempts - 1);
    EXPECT_EQ(svc->requests().size(), size_t(c.attempts));
  }
}

TEST_F(CdnConfig, EmptyArgumentsStartNoRequest)
{
  // A valid document is in place, so a request sent by mistake would succeed and be seen in the
  // list.
  serve("unused", R"({"status": "OK"})");
  EXPECT_EQ(run("print(dl.setupCDN(\"\", \"game\", \"\", null), dl.setupCDN(\"launcher\", \"\", \"\", null))"),
    "false false");
  ov_sleep(200);
  EXPECT_TRUE(svc->requests().empty());
}

// With a callback the configuration passes through a table of strings, which changes the outcome
// even if the script returns null: the empty tracker survives, seen as the double space after
// setTrackers, and the https seed gets an entry of its own. Keys that the script returns replace
// or extend the table, while the others keep their values.
TEST_F(CdnConfig, TheScriptSeesTheConfigurationAsStringsAndMayChangeIt)
{
  struct Case
  {
    const char *name, *doc, *closure;
    Calls applied;
  };
  // Eleven seeds are needed to reach a two-digit index. Keys are applied in text order, and in
  // http_seed_10_2 and http_seed_1_1 the "0" sorts before the "_", so a10 comes between a0 and a1.
  const char *const MANY_SEEDS = R"({"status": "OK", "seeds": [{"url": "http://a0"}, {"url": "http://a1"},
    {"url": "http://a2"}, {"url": "http://a3"}, {"url": "http://a4"}, {"url": "http://a5"}, {"url": "http://a6"},
    {"url": "http://a7"}, {"url": "http://a8"}, {"url": "http://a9"}, {"url": "http://a10", "tier": 2}]})";
  const Case cases[] = {
    {"unchanged", FULL_DOC, "@(t) null",
      {"setTrackers  udp://t1 udp://t2", "setLocalTrackers udp://local", "setSeedTrackers udp://seeding",
        "addHttpSeed http://s1/ 1", "addHttpSeed http://s2/ 3", "addHttpSeed https://s2/ 3", "addHighbandSeed http://hb1",
        "addHighbandSeed http://hb2", "forceHttpSeed http://forced", "setHttpSeedSpeeds 100 200",
        "setHighbandCheckInterval 30", "setSilentModeLimits 0 7"}},
    {"edited", FULL_DOC,
      "@(t) {min_speed = 250, good_speed = 12.5, hb_check = true, tracker_0 = \"udp://new\", http_seed_zz = \"http://z\"}",
      {"setTrackers  udp://new udp://t1", "setLocalTrackers udp://local", "setSeedTrackers udp://seeding",
        "addHttpSeed http://s1/ 1", "addHttpSeed http://s2/ 3", "addHttpSeed https://s2/ 3", "addHttpSeed http://z 1",
        "addHighbandSeed http://hb1", "addHighbandSeed http://hb2", "forceHttpSeed http://forced",
        "setHttpSeedSpeeds 250 12", "setHighbandCheckInterval 1", "setSilentModeLimits 0 7"}},
    {"negative_speed", R"({"status": "OK", "speed_min": 10})", "@(t) {min_speed = -5, http_seed_3_0 = \"http://t0\"}",
      {"addHttpSeed http://t0 1", "setHttpSeedSpeeds 0 0", "setHighbandCheckInterval 0", "setSilentModeLimits 0 0"}},
    {"key_order", MANY_SEEDS, "@(t) t",
      {"addHttpSeed http://a0 1", "addHttpSeed http://a10 2", "addHttpSeed http://a1 1", "addHttpSeed http://a2 1",
        "addHttpSeed http://a3 1", "addHttpSeed http://a4 1", "addHttpSeed http://a5 1", "addHttpSeed http://a6 1",
        "addHttpSeed http://a7 1", "addHttpSeed http://a8 1", "addHttpSeed http://a9 1", "setHttpSeedSpeeds 0 0",
        "setHighbandCheckInterval 0", "setSilentModeLimits 0 0"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    RecordingLoader fresh;
    run.state.loader = &fresh;
    serve(c.name, c.doc);
    TestLogFile::instance().mark();
    // The closure under test is stored in the root table so that one fixed callback can both
    // record the table and edit it.
    run(std::string("::seen <- null\n::edit <- ") + c.closure);
    EXPECT_EQ(setup("function(t) { ::seen = t; return ::edit(t) }"), "true");
    ASSERT_TRUE(waitApplied());
    EXPECT_EQ(fresh.calls(), c.applied);
    run.state.loader = &loader;
  }
  // What the script saw of the full document: every tracker element by its
  // index, and the https seed under a second number.
  run("::seen <- null\n::edit <- @(t) null");
  serve("full", FULL_DOC);
  TestLogFile::instance().mark();
  setup("function(t) { ::seen = t; return null }");
  ASSERT_TRUE(waitApplied());
  // The lines are sorted because the order in which a script table is walked is not fixed. The
  // seed without an address takes no number: s1 is 0, s2 is 1 and its https twin is 2.
  EXPECT_EQ(run("let lines = []\nforeach (k, v in ::seen) lines.append($\"{k}={v}\")\nlines.sort()\n"
                "foreach (l in lines) println(l)"),
    "country=NL\ngood_speed=200\nhb_check=30\nhttp_seed_0_1=http://s1/\nhttp_seed_1_3=http://s2/\n"
    "http_seed_2_3=https://s2/\nlocal_tracker_0=udp://local\nmin_speed=100\ntracker_0=udp://t2\ntracker_1=udp://t1\n"
    "tracker_2=udp://t1\ntracker_3=\n");
}

// Stops the application at a fixed point: the callback is queued and the request is waiting for
// its answer. The request must give up by itself, and the entry it leaves behind must not call the
// script when the queue runs later.
TEST_F(CdnConfig, AnApplicationStopWhileTheScriptIsAskedAppliesNothing)
{
  serve("stop", FULL_DOC);
  run("::called <- false");
  EXPECT_EQ(setup("function(t) { ::called = true; return t }"), "true");
  // The request waits for the main thread, which does not run the queue.
  for (int i = 0; i < 3000 && ScriptCbQueue::instance().size() == 0; i++)
    ov_sleep(10);
  ASSERT_EQ(ScriptCbQueue::instance().size(), 1u);
  script_shutdown_event().set();
  ASSERT_TRUE(waitLogged("CDN config terminated due to application stop"));
  // Runs the leftover entry on purpose; only then does the check of ::called mean anything.
  run.drain();
  EXPECT_EQ(run("print(::called)"), "false");
  EXPECT_TRUE(loader.calls().empty());
}

// The stop comes at every moment of the exchange, from another thread, while
// the main thread runs the queue: the configuration is applied whole or not
// at all, and nothing touches the exchange after the request gave up.
TEST_F(CdnConfig, AStopRacingTheScriptsAnswerAppliesAllOrNothing)
{
  serve("race", FULL_DOC);
  // The delays spread the stop from before the answer arrives to well after a normal exchange;
  // which outcome a given delay produces is left open.
  for (int delayMs : {0, 2, 5, 10, 20, 30, 40, 60, 80, 120, 160, 240, 320})
  {
    SCOPED_TRACE(delayMs);
    RecordingLoader fresh;
    run.state.loader = &fresh;
    // The previous round left the event set, and the new request would give up at once.
    script_shutdown_event().reset();
    TestLogFile::instance().mark();
    EXPECT_EQ(setup("@(t) t"), "true");
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      ov_sleep(unsigned(delayMs));
      script_shutdown_event().set();
      stopped = true;
    });
    // Keeps answering the script callback while the stopper sleeps, so that the stop can meet the
    // exchange at any stage.
    run.pumpUntil([&] { return stopped.load(); });
    stopper.join();
    // Ends the request and empties the queue before counting, so that no call can be added to
    // `fresh` afterwards.
    OvHttp::getClient()->stopAll();
    run.drain();
    const size_t applied = fresh.calls().size();
    // Twelve is the whole of FULL_DOC with a callback: 3 tracker lists, 3 seeds, 2 high-band
    // seeds, 1 forced seed and 3 settings.
    EXPECT_TRUE(applied == 0 || applied == 12) << applied;
    run.state.loader = &loader;
  }
}
