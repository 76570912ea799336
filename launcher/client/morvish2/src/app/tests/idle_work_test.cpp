/*
 * Runs single passes of the launcher's idle work on a test script host and judges them by what
 * they leave in the log and in the fake project. Each test starts a script through the host
 * fixture, and the timers that script sets are what the pass fires or the loop wait is computed
 * from. The first test puts one item of work of every kind in place before a single run_idle_work
 * call, so the order in the log is the order of the pass. The second asks loop_wait_ms alone and
 * shuts the script down between cases.
 */
#include "downloader_projects.h"
#include "main_loop.h"
#include "fake_download_engine.h"
#include "script_host_fixture.h"

#include <asyncHTTPClient.h>
#include <util/kvl_delayedAction.h>

#include <gtest/gtest.h>

namespace
{
// Where each of `lines` first appears in the log, in the given order.
void expectInOrder(const std::string &log, const std::vector<std::string> &lines)
{
  // The search resumes behind the last match, so a line listed twice, as "project P poll" is, must
  // also be logged twice.
  size_t at = 0;
  for (const std::string &line : lines)
  {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << log;
    at = found + line.size();
  }
}

struct LoggedAction final : DelayedAction
{
  void performAction() override { logdbg("idle: delayed action"); }
};

class IdleWorkTest : public ScriptHostTest
{
protected:
  void TearDown() override
  {
    destroy_downloader_projects();
    ScriptHostTest::TearDown();
  }
};
} // namespace

TEST_F(IdleWorkTest, APassRunsHttpScriptTimersDelayedActionsCallbacksAndProjectPollsInThatOrder)
{
  start({{"script.nut", "let { setTimeout } = require(\"korvel.workcycle\")\n"
                        "setTimeout(0, @() print(\"idle: script timer\\n\"))\n"
                        "::cb <- @() print(\"idle: queued callback\\n\")\n"}});
  ASSERT_TRUE(init_script());
  process_script_events(); // the work cycle's clock starts at its first update
  TestLogFile::instance().mark();

  FakeDownloadProject project("P");
  // Two queued polls, so that one pass has to take both: the log shows two poll lines and the
  // count ends at 0.
  project.queued = 2;
  attach_fake_project(state, project, "P", "/games/p");
  ScriptCbQueue::instance().push(std::make_unique<ScriptCbOwnerVoid>(SqClosureHolderPtr(new SqClosureHolder(
    script_vm(), [] {
      // sq_get replaces the name with the closure, so popping two values leaves the stack as it
      // was; the root table still holds the closure.
      HSQUIRRELVM v = script_vm();
      sq_pushroottable(v);
      sq_pushstring(v, "cb", -1);
      sq_get(v, -2);
      HSQOBJECT f;
      sq_getstackobj(v, -1, &f);
      sq_pop(v, 2);
      return f;
    }()))));
  add_delayed_action(new LoggedAction);
  // A request without a URL is answered by the client's next pass.
  httprequests::AsyncRequestParams params;
  params.callback = httprequests::make_http_callback(
    [](httprequests::RequestStatus status, int, std::span<const char>, const httprequests::ResponseHeaders &) {
      logdbg("idle: http answer %d", int(status));
    });
  httprequests::async_request(params);

  run_idle_work(state, nullptr, "");
  expectInOrder(TestLogFile::instance().since(), {"idle: http answer 1", "idle: script timer", "idle: delayed action",
                                                   "idle: queued callback", "project P poll", "project P poll"});
  EXPECT_EQ(project.queued, 0) << "project polls are drained in the same pass";
  // The project lives on this test's stack, and TearDown destroys the registered projects after it
  // is gone.
  get_downloader_project(state, "P", "/games/p")->project = nullptr;
}

TEST_F(IdleWorkTest, TheLoopWaitsNoLongerThanTheNextScriptTimer)
{
  EXPECT_EQ(loop_wait_ms(), LOOP_MAX_WAIT_MS) << "no scripts";
  struct Case
  {
    const char *script;
    // The 30 ms interval may have partly run down when the wait is read, hence 1 to 30; 5 s is cut
    // to the maximum, and a deferred call allows no wait.
    int lowest, highest;
  } cases[] = {
    {"print(\"no timers\\n\")\n", LOOP_MAX_WAIT_MS, LOOP_MAX_WAIT_MS},
    {"require(\"korvel.workcycle\").setInterval(0.03, @() null)\n", 1, 30},
    {"require(\"korvel.workcycle\").setTimeout(5, @() null)\n", LOOP_MAX_WAIT_MS, LOOP_MAX_WAIT_MS},
    {"require(\"korvel.workcycle\").defer(@() null)\n", 0, 0},
  };
  for (const Case &c : cases)
  {
    start({{"script.nut", c.script}});
    ASSERT_TRUE(init_script());
    const int wait = loop_wait_ms();
    EXPECT_GE(wait, c.lowest) << c.script;
    EXPECT_LE(wait, c.highest) << c.script;
    // A timer left from this case would shorten the wait measured in the next one.
    shutdown_script();
  }
}
