/*
 * Drives the failback request against the local test service and checks which hosts were asked, in
 * what order, and what the subclass was told at the end. Each request object deletes itself, so
 * the tests hold an Outcome outside it and wait for its event before they read anything. The table
 * covers failing and rejecting hosts; the two tests after it cover a stop set before the start and
 * one set in mid-request.
 */
#include "ovpmaster_failback_cb.h"
#include "log_file.h"

#include <ov_file.h>
#include <ov_httpTestKit.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// What one request told its subclass, kept after the object deleted itself.
struct Outcome
{
  std::vector<std::string> results;
  std::vector<std::string> failures; // "<code> <url>"
  // Set by the destructor, after the last callback, so once it is seen the two vectors can be read
  // without a lock.
  OvEvent gone;
};

class RecordingFailback final : public OvpmasterFailbackCb
{
public:
  RecordingFailback(const std::string &url, const OvStringList &hosts, const std::string &address, const OvEvent &stop,
    bool accept_answers, Outcome &out) :
    OvpmasterFailbackCb(url, {{"proj", "game"}}, hosts, address, stop), accept(accept_answers), outcome(out)
  {}
  ~RecordingFailback() override { outcome.gone.set(); }

protected:
  void onFailed(const char *url, int code) override { outcome.failures.push_back(std::to_string(code) + " " + url); }
  bool checkAnswer(const OvBytes &) override { return accept; }
  void onResult(const OvBytes &answer) override { outcome.results.push_back(std::string(answer.begin(), answer.end())); }

private:
  const bool accept;
  Outcome &outcome;
};

// The hosts that were really asked, in the order of the service's request list: the text of each
// entry up to its first space. Empty entries are skipped.
std::vector<std::string> requestHosts(const OvService &svc)
{
  std::vector<std::string> hosts;
  for (const std::string &r : svc.requests())
    if (!r.empty())
      hosts.push_back(r.substr(0, r.find(' ')));
  return hosts;
}
} // namespace

TEST(OvpmasterFailback, EachFailureMovesToTheNextHostThenToTheFallbackAddress)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  struct Case
  {
    const char *name;
    std::vector<std::string> downHosts;
    OvStringList fallbackHosts;
    std::string fallbackAddress;
    bool accept;
    std::vector<std::string> expectedHosts;
    size_t results;
    std::string failure; // the final onFailed, or empty
  };
  const std::string everyHost = "*";
  const Case cases[] = {
    {"first host answers", {}, {"127.0.0.2"}, "127.0.0.4", true, {"127.0.0.1"}, 1, ""},
    {"base host failing, second fallback host answers", {"127.0.0.1", "127.0.0.2"}, {"127.0.0.2", "127.0.0.3"},
      "127.0.0.4", true, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, 1, ""},
    {"every host failing ends at the fallback address", {everyHost}, {"127.0.0.2", "127.0.0.3"}, "127.0.0.4", true,
      {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, 0, "127.0.0.4"},
    {"rejected answers get the same attempts and end silently", {}, {"127.0.0.2", "127.0.0.3"}, "127.0.0.4", false,
      {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, 0, ""},
    {"no fallbacks still retries once, at an empty host", {everyHost}, {}, "", true, {"127.0.0.1"}, 0, "empty"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(svc->reset());
    for (const std::string &h : c.downHosts)
      ASSERT_TRUE(svc->fault("/echo", h, "status", -1, "503"));
    // Log counts start afresh here, so the lines of an earlier case don't add to this one's.
    TestLogFile::instance().mark();
    OvEvent stop;
    Outcome outcome;
    // Not to be touched once start() has succeeded, as the object may already be deleted.
    auto *request = new RecordingFailback(svc->http("127.0.0.1", "/echo"), c.fallbackHosts, c.fallbackAddress, stop,
      c.accept, outcome);
    ASSERT_NE(request->start(), nullptr);
    // `stop` and `outcome` live on this stack frame and the object refers to both, so the case
    // must not end before the object is gone.
    ASSERT_TRUE(outcome.gone.wait(60000));
    EXPECT_EQ(requestHosts(*svc), c.expectedHosts);
    EXPECT_EQ(outcome.results.size(), c.results);
    if (c.results)
    {
      // The query fields are sent with each attempt, so they must show in the answer of a fallback
      // host too, as in the second case.
      EXPECT_NE(outcome.results[0].find("query proj=game"), std::string::npos) << outcome.results[0];
    }
    if (c.failure.empty())
      EXPECT_TRUE(outcome.failures.empty());
    else
    {
      ASSERT_EQ(outcome.failures.size(), 1u);
      const std::string expectedUrl =
        c.failure == "empty" ? "http://:" + std::to_string(svc->httpPort) : svc->http(c.failure, "");
      // The address must begin right after the space that follows the code: with a three-digit
      // code the space is at 3 and the address at 4. Only the start of the address is compared, so
      // the path doesn't matter.
      EXPECT_EQ(outcome.failures[0].find(expectedUrl), outcome.failures[0].find(' ') + 1) << outcome.failures[0];
      // Three characters with the space, so that a longer code beginning with 42 isn't taken for
      // an abort.
      EXPECT_NE(outcome.failures[0].substr(0, 3), "42 ") << outcome.failures[0];
    }
    // One line is logged for each move to another host: three hosts asked make two lines. The
    // empty host never shows in the service's list, so that case adds one: 1 - 1 + 1 = 1.
    EXPECT_EQ(TestLogFile::instance().count("doing failback call"), int(c.expectedHosts.size() - 1 + (c.failure == "empty")));
  }
}

TEST(OvpmasterFailback, AStopIsAnAbortThatIsNeverRetried)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  ASSERT_TRUE(svc->reset());
  TestLogFile::instance().mark();
  OvEvent stop;
  // Set before start(), which still returns a handle; the abort is then reported through the
  // callbacks and no request reaches the service.
  stop.set();
  Outcome outcome;
  auto *request =
    new RecordingFailback(svc->http("127.0.0.1", "/echo"), {"127.0.0.2"}, "127.0.0.4", stop, true, outcome);
  ASSERT_NE(request->start(), nullptr);
  ASSERT_TRUE(outcome.gone.wait(30000));
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].substr(0, 3), "42 ");
  EXPECT_TRUE(requestHosts(*svc).empty());
  EXPECT_EQ(TestLogFile::instance().count("doing failback call"), 0);
}

TEST(OvpmasterFailback, AStopDuringASlowAttemptAbortsItWithoutFallback)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  ASSERT_TRUE(svc->reset());
  // Slows the answers of all hosts, so that the stop below comes while the first attempt is still
  // waiting.
  ASSERT_TRUE(svc->fault("/echo", "*", "slow", -1, "20"));
  TestLogFile::instance().mark();
  OvEvent stop;
  Outcome outcome;
  auto *request =
    new RecordingFailback(svc->http("127.0.0.1", "/echo"), {"127.0.0.2"}, "127.0.0.4", stop, true, outcome);
  ASSERT_NE(request->start(), nullptr);
  // Gives the first attempt time to reach the service; the check below expects its host in the
  // request list.
  ov_sleep(500);
  stop.set();
  ASSERT_TRUE(outcome.gone.wait(15000));
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].substr(0, 3), "42 ");
  EXPECT_EQ(requestHosts(*svc), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(TestLogFile::instance().count("doing failback call"), 0);
}
