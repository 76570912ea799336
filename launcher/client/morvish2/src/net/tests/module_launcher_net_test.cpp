// The network module against the online-service stand-in on 127.0.0.1: its
// /files/ serve the news pages, /echo answers a post with the request as
// text, and its record shows what reached it.
#include "net_http_callbacks.h"
#include "ovload_statsd.h"
#include "icmp_sockets.h"
#include "msec_since.h"
#include "log_file.h"
#include "script_host_fixture.h"
#include "udp_receiver.h"

#include <ov_file.h>
#include <ov_http.h>
#include <ov_httpTestKit.h>
#include <ov_log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// A string literal of the script language.
std::string quoted(const std::string &text)
{
  // Only quotes and backslashes get a backslash, so a"b becomes "a\"b". Other characters, line
  // breaks included, pass unchanged; the tests here quote URLs, which hold none.
  std::string out = "\"";
  for (char c : text)
  {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// The scripts start requests on the test's thread and the workers only queue their results, so a
// test decides itself when closures run: nothing is called until it pumps the queue. That lets it
// look at the state before and after delivery.
class LauncherNetModule : public ScriptHostTest
{
protected:
  void SetUp() override
  {
    // The ping and the HTTP layer write to the online library's log.
    ov_log_set_sink([](const char *text) { logdbg("%s", text); });
    service = ov_service();
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->reset());
  }
  void TearDown() override
  {
    // GoogleTest runs TearDown even when an assertion in SetUp has failed, so `service` may still
    // be null by the time it is reset below.
    ScriptHostTest::TearDown();
    if (service)
      service->reset();
  }
  void run(const std::string &script)
  {
    // Whatever a test reads later has to sit in a `::` slot: value() compiles a chunk of its own,
    // which sees the root table but not this script's locals, `net` among them.
    start({{"script.nut", "let net = require(\"launcher.net\")\n" + script}});
    ASSERT_TRUE(init_script()) << TestLogFile::instance().since();
  }
  // The expression's value in the script VM, as the script's text of it.
  std::string value(const std::string &expression)
  {
    HSQUIRRELVM v = script_vm();
    const SQInteger top = sq_gettop(v);
    const std::string text = "return (" + expression + ")";
    // Kept when the expression does not compile, throws or has no text. It never equals "true", so
    // pumpUntil goes on polling over an expression that fails, until its time is up.
    std::string out = "<failed>";
    if (sq_compilebuffer(v, text.c_str(), SQInteger(text.size()), "test", SQTrue, nullptr) == SQ_OK)
    {
      sq_pushroottable(v);
      const SQChar *s = nullptr;
      if (sq_call(v, 1, SQTrue, SQTrue) == SQ_OK && sq_tostring(v, -1) == SQ_OK && sq_getstring(v, -1, &s) == SQ_OK)
        out = s;
    }
    // Drops whatever the steps above left on the stack, at whichever of them the chain stopped.
    // The text was copied into `out` before this, because `s` points into a string that the stack
    // keeps alive.
    sq_settop(v, top);
    return out;
  }
  // Runs queued callbacks as the main loop does until the expression is
  // true; false when the time ran out.
  bool pumpUntil(const std::string &expression, int ms = 10000)
  {
    const auto t0 = Clock::now();
    for (;;)
    {
      while (ScriptCbQueue::instance().process())
      {
      }
      // Comes after the queue has run and before the expression is read, so that a test watching a
      // weak reference can see the closure gone in the same round.
      release_pending_closures();
      // Compares the text, so the expression has to give a real bool; a number or a table never
      // counts as true. The time is checked only afterwards, so the expression is read at least
      // once.
      if (value(expression) == "true")
        return true;
      if (msecSince(t0) > ms)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::string filesUrl(const std::string &name) { return service->http("127.0.0.1", "/files/" + name); }
  std::string echoUrl(const std::string &tag) { return service->http("127.0.0.1", "/echo?" + tag); }
  // Recorded requests ("host scheme method target") that hold `text`.
  size_t recorded(const std::string &text)
  {
    // Matches any part of a line: "POST /echo?" counts all the echo posts of a test, while "POST
    // /echo?none" counts just the one with that tag.
    const std::vector<std::string> all = service->requests();
    return size_t(std::count_if(all.begin(), all.end(), [&](const std::string &r) { return r.find(text) != std::string::npos; }));
  }

  const OvService *service = nullptr;
};
} // namespace

TEST(NewsPage, TheTextBetweenTheBodyTagsElseTheWholePage)
{
  struct Case
  {
    const char *page, *text;
  };
  // In the first case the opening tag is at 6, so the text starts at 12; the closing tag is at 14,
  // and substr(12, 2) gives "hi". "<body></body>" has exactly the 13 bytes of the shortest tagged
  // page, while "<body>hi</bo" has 12 and comes back whole before any search. A closing tag ahead
  // of the opening one is passed over, and the first complete pair ends the search, so "third" is
  // never reached.
  const Case cases[] = {
    {"<html><body>hi</body></html>", "hi"},
    {"<html><p>no body here</p></html>", "<html><p>no body here</p></html>"},
    {"<html><body></body></html>", ""},
    // A closing tag at the very end still closes.
    {"<body>hi</body>", "hi"},
    {"<body></body>", ""},
    {"<body>hi</bo", "<body>hi</bo"},
    {"<html><BODY>hi</BODY></html>", "<html><BODY>hi</BODY></html>"},
    {"<html><body class=\"news\">hi</body></html>", "<html><body class=\"news\">hi</body></html>"},
    {"<html><body>never closed</html>", "<html><body>never closed</html>"},
    {"x</body><body>second</body><body>third</body>", "second"},
    {"<body><b>bold</b> &amp; more</body>\n", "<b>bold</b> &amp; more"},
  };
  for (const Case &c : cases)
  {
    const std::string page = c.page;
    EXPECT_EQ(news_page_text(OvBytes(page.begin(), page.end())), c.text) << page;
  }
}

TEST_F(LauncherNetModule, TheNewsPageReachesTheClosureOnlyThroughTheQueue)
{
  ov_write_file(OvPath(service->filesDir + "/news.html"), std::string("<html><head></head><body>Patch 1.2 is out</body></html>"));
  run("::news <- null\n"
      "local cb = @(text) ::news = text\n"
      // Read from a table or an array, a weak reference gives its object,
      // or null once the object is gone.
      "::held <- cb.weakref()\n"
      "net.getGameNews(" + quoted(filesUrl("news.html")) + ", cb)\n");
  const auto t0 = Clock::now();
  // Watches the queue's size without running it, so the answer stays queued and the next checks
  // can show that the closure has not been called yet.
  while (ScriptCbQueue::instance().size() == 0 && msecSince(t0) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ScriptCbQueue::instance().size(), 1u);
  EXPECT_EQ(value("::news"), "null") << "called before the main thread ran the queue";
  ASSERT_TRUE(pumpUntil("::news != null"));
  EXPECT_EQ(value("::news"), "Patch 1.2 is out");
  // `cb` was a local of the script and `::held` has only a weak reference, so the queued record
  // was the closure's last owner; once that is freed, the reference reads as null.
  EXPECT_EQ(value("::held == null"), "true") << "the closure was released after its call";
}

TEST_F(LauncherNetModule, AnHttpsNewsHostGetsTheBundleBesideTheProgramOnce)
{
  ov_write_file(OvPath(service->filesDir + "/secure.html"), std::string("<html><body>over tls</body></html>"));
  const std::string url = quoted(service->https("localhost", "/files/secure.html"));
  // Both requests start before either answer is handled, and both must deliver, whereas the line
  // about the bundle may appear only once for the two of them.
  run("::news <- []\n"
      "net.getGameNews(" + url + ", @(t) ::news.append(t))\n"
      "net.getGameNews(" + url + ", @(t) ::news.append(t))\n");
  ASSERT_TRUE(pumpUntil("::news.len() == 2"));
  EXPECT_EQ(value("::news[0]"), "over tls");
  // The expected line is the one for an absent file, so this test relies on there being no
  // ca-bundle.crt beside the test program.
  const std::string bundle = ov_path_join(ov_exe_folder(), "ca-bundle.crt").text();
  EXPECT_EQ(TestLogFile::instance().count("CA file " + bundle + " doesn't exist"), 1) << TestLogFile::instance().since();
}

TEST_F(LauncherNetModule, AFailedNewsRequestCallsNothingAndReleasesTheClosure)
{
  OvHttp::Client *client = OvHttp::getClient();
  // The timeout belongs to the shared client, not to one request, so the old value is kept here
  // and put back before the last checks.
  const int32_t totalTimeout = client->settings().totalTimeout;
  client->setTotalTimeout(1);
  // The delay of 3 seconds outlasts the shortened total timeout, so late.html fails by running out
  // of time, while the other URL fails by its 404 status.
  ASSERT_TRUE(service->fault("/files/", "*", "slow", 1, "3"));
  ov_write_file(OvPath(service->filesDir + "/late.html"), std::string("<html><body>too late</body></html>"));
  run("::calls <- 0\n"
      "::held <- []\n"
      "foreach (url in [" + quoted(service->http("127.0.0.1", "/status/404")) + ", " + quoted(filesUrl("late.html")) + "]) {\n"
      "  local cb = @(t) ::calls++\n"
      "  ::held.append(cb.weakref())\n"
      "  net.getGameNews(url, cb)\n"
      "}\n");
  // With no call to wait for, the end of a request shows only in its closure being let go. This is
  // an EXPECT, not an ASSERT, so that the timeout below is restored even when the wait fails.
  EXPECT_TRUE(pumpUntil("::held.filter(@(w) w != null).len() == 0", 8000)) << "both requests ended";
  client->setTotalTimeout(totalTimeout);
  EXPECT_EQ(value("::calls"), "0");
  // Both requests did reach the service, so the zero calls come from their failure and not from
  // their never having been sent.
  EXPECT_EQ(recorded("/status/404"), 1u);
  EXPECT_EQ(recorded("/files/late.html"), 1u);
}

TEST_F(LauncherNetModule, NoResultReachesTheScriptsOnceTheyShutDown)
{
  ov_write_file(OvPath(service->filesDir + "/news.html"), std::string("<html><body>news</body></html>"));
  // The closures are locals of ::go, so after it returns only the C++ holders keep them alive, and
  // the weak references tell when the requests and the ping thread have dropped them.
  run("::calls <- 0\n"
      "::held <- []\n"
      "::go <- function() {\n"
      "  let news = @(t) ::calls++\n"
      "  let pinged = @(ok) ::calls++\n"
      "  let posted = @(t) ::calls++\n"
      "  ::held.extend([news.weakref(), pinged.weakref(), posted.weakref()])\n"
      "  net.getGameNews(" + quoted(filesUrl("news.html")) + ", news)\n"
      "  net.pingHostAsync(\"127.0.0.1\", pinged)\n"
      "  net.httpPostJson(" + quoted(echoUrl("late")) + ", {a = 1}, posted)\n"
      "}\n");
  // Sets only the event and leaves the VM running, so that value() can still start the requests
  // and read the counters afterwards.
  script_shutdown_event().set();
  value("::go()");
  EXPECT_TRUE(pumpUntil("::held.filter(@(w) w != null).len() == 0", 8000)) << "every closure let go";
  EXPECT_EQ(value("::calls"), "0");
  EXPECT_EQ(ScriptCbQueue::instance().size(), 0u);
}

TEST_F(LauncherNetModule, APingReportsWhetherTheHostAnsweredAndAnEmptyHostStartsNothing)
{
  run("::pinged <- null\n"
      "::empty <- null\n"
      "net.pingHostAsync(\"127.0.0.1\", @(ok) ::pinged = ok)\n"
      "net.pingHostAsync(\"\", @(ok) ::empty = ok)\n");
  ASSERT_TRUE(pumpUntil("::pinged != null"));
  // The closure is called either way: where the system refuses the socket, ping_host returns false
  // and that is reported like any other result.
  EXPECT_EQ(value("::pinged"), icmp_sockets_allowed() ? "true" : "false");
  // An absent call can only be shown by waiting a while for it; pingHostAsync starts no thread for
  // an empty host, so `::empty` has to stay null.
  EXPECT_FALSE(pumpUntil("::empty != null", 300));
  EXPECT_EQ(TestLogFile::instance().count("Ping"), 1) << "one ping only: " << TestLogFile::instance().since();
}

TEST_F(LauncherNetModule, JsonPostsSendTheirBodyAsApplicationJson)
{
  struct Case
  {
    const char *name;
    const char *data; // a script expression
    const char *body;
  };
  // Table values go through their text form, so 1 is sent as "1" and null as "null". A string is
  // taken as the finished body, neither parsed nor quoted, which is why its numbers and inner
  // space survive. In an array each element but the first gets a comma before it, so an empty
  // table in the middle still leaves "{}" between two commas.
  const Case cases[] = {
    {"a table's values go as strings", "{a = 1, b = true}", R"({"a":"1","b":"true"})"},
    {"members in key order", "{zeta = \"z\", alpha = 0.5}", R"({"alpha":"0.5","zeta":"z"})"},
    {"a value's own text form", "{shown = Shown(), none = null}", R"({"none":"null","shown":"shown here"})"},
    {"an integer key as its text", "{[7] = \"seven\"}", R"({"7":"seven"})"},
    {"an empty table", "{}", "{}"},
    {"an array of tables", "[{x = 1}, {}, {y = \"t\"}]", R"([{"x":"1"},{},{"y":"t"}])"},
    {"an empty array", "[]", "[]"},
    {"a string unchanged", "\"{\\\"ready\\\": [1, 2]}\"", R"({"ready": [1, 2]})"},
    {"text needing escapes", "{q = \"say \\\"hi\\\"\\n\"}", R"({"q":"say \"hi\"\n"})"},
  };
  // Results are filed under the case's number, since the answers may come back in a different
  // order from the posts.
  std::string script = "class Shown { function _tostring() { return \"shown here\" } }\n"
                       "::answers <- {}\n::started <- {}\n"
                       "let post = @(i, url, data) ::started[i] <- net.httpPostJson(url, data, @(t) ::answers[i] <- t)\n";
  int n = 0;
  for (const Case &c : cases)
  {
    const std::string i = std::to_string(n++);
    script += "post(" + i + ", " + quoted(echoUrl("case" + i)) + ", " + c.data + ")\n";
  }
  run(script);
  ASSERT_TRUE(pumpUntil("::answers.len() == " + std::to_string(n))) << value("::answers.len()");
  // Counts from zero again so that each case meets the number it was posted under.
  n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string i = std::to_string(n++);
    EXPECT_EQ(value("::started[" + i + "]"), "true");
    const std::string answer = value("::answers[" + i + "]");
    EXPECT_NE(answer.find("method POST\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("header Content-Type: application/json\n"), std::string::npos) << answer;
    // The line breaks on both sides make this match the whole body and not just its beginning:
    // without the last one, "{}" would also be found in a longer body that starts with it.
    EXPECT_NE(answer.find("\nbody " + std::string(c.body) + "\n"), std::string::npos) << answer;
  }
}

TEST_F(LauncherNetModule, DataWithoutAJsonFormAndAnEmptyUrlPostNothing)
{
  struct Case
  {
    const char *call;
    const char *logged; // or null
  };
  // The array case begins with a good table and fails at its second element, which must refuse the
  // whole post instead of sending the part already built. An empty URL is refused before the data
  // is looked at, so those two calls log nothing and the six give four log lines.
  const Case cases[] = {
    {"net.httpPostJson(URL, 5, null)", "Unsupported JSON object type"},
    {"net.httpPostJson(URL, true, null)", "Unsupported JSON object type"},
    {"net.httpPostJsonSync(URL, null, null)", "Unsupported JSON object type"},
    {"net.httpPostJson(URL, [{a = 1}, \"text\"], null)", "Unsupported JSON object type"},
    {"net.httpPostJson(\"\", {a = 1}, null)", nullptr},
    {"net.httpPostJsonSync(\"\", {a = 1}, null)", nullptr},
  };
  std::string script = "let URL = " + quoted(echoUrl("refused")) + "\n::results <- []\n";
  for (const Case &c : cases)
    script += std::string("::results.append(") + c.call + ")\n";
  // A valid post sent last: waiting for its answer gives a wrongly sent earlier one time to show
  // up in the service's record.
  script += "::after <- null\nnet.httpPostJson(" + quoted(echoUrl("after")) + ", {}, @(t) ::after = t)\n";
  run(script);
  EXPECT_EQ(value("::results.filter(@(r) r == false).len()"), std::to_string(std::size(cases)));
  EXPECT_EQ(TestLogFile::instance().count("Unsupported JSON object type"), 4);
  // The event is created only after the body has been built, so a refused httpPostJsonSync leaves
  // nothing for the shutdown to wait on.
  EXPECT_EQ(TestLogFile::instance().count("Created waitable event"), 0) << "no request, nothing to wait for";
  ASSERT_TRUE(pumpUntil("::after != null"));
  EXPECT_EQ(recorded("/echo?refused"), 0u);
  EXPECT_EQ(recorded("/echo?after"), 1u);
}

TEST_F(LauncherNetModule, APostWithoutAClosureIsStillSent)
{
  // Null and a string both count as no closure: the post goes out with a callback that ignores the
  // answer, and the return value is still true.
  run("::results <- [\n"
      "  net.httpPostJson(" + quoted(echoUrl("none")) + ", {a = 1}, null),\n"
      "  net.httpPostJson(" + quoted(echoUrl("text")) + ", {a = 1}, \"not a function\"),\n"
      "]\n");
  EXPECT_EQ(value("::results.filter(@(r) r == true).len()"), "2");
  const auto t0 = Clock::now();
  // No callback will tell when these posts are done, so the service's own record is polled
  // instead.
  while (recorded("POST /echo?") < 2 && msecSince(t0) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorded("POST /echo?none"), 1u);
  EXPECT_EQ(recorded("POST /echo?text"), 1u);
  // The expression can never be true, so this simply pumps for 300 ms, time in which a stray
  // result would turn up.
  EXPECT_FALSE(pumpUntil("false", 300));
  EXPECT_EQ(ScriptCbQueue::instance().size(), 0u);
}

TEST_F(LauncherNetModule, TheShutdownWaitsForASyncPostToBeAnswered)
{
  constexpr int SLOW_MS = 2500;
  ASSERT_TRUE(service->fault("/echo", "*", "slow", 2, std::to_string(SLOW_MS / 1000.0)));
  // One post with a closure and one without, so that both waitable callback kinds are covered;
  // each has to set its own event for the shutdown to go on.
  run("::late <- null\n"
      "::results <- [\n"
      "  net.httpPostJsonSync(" + quoted(echoUrl("bye")) + ", \"{\\\"bye\\\":1}\", @(t) ::late = t),\n"
      "  net.httpPostJsonSync(" + quoted(echoUrl("quiet")) + ", {last = true}, null),\n"
      "]\n");
  EXPECT_EQ(value("::results.filter(@(r) r == true).len()"), "2");
  EXPECT_EQ(TestLogFile::instance().count("for JSON sender"), 2);
  const auto t0 = Clock::now();
  shutdown_script();
  const long ms = msecSince(t0);
  // The posts started before t0 was taken, so part of the delay may already have passed; 200 ms
  // are allowed for that, which leaves 2300 as the least wait. The upper bound shows that the wait
  // ended with the answers and not at its limit.
  EXPECT_GE(ms, SLOW_MS - 200) << "the shutdown went on before the answers came";
  EXPECT_LT(ms, long(WAITABLE_EVENTS_LIMIT_MS));
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("Waiting for 2 waitable events..."), std::string::npos) << log;
  EXPECT_NE(log.find("All waitable events occured"), std::string::npos) << log;
  EXPECT_EQ(recorded("POST /echo?bye"), 1u);
  EXPECT_EQ(recorded("POST /echo?quiet"), 1u);
}

TEST_F(LauncherNetModule, StatsdCountAndTimeGoOutOnlyWhileTheSenderIsConnected)
{
  UdpReceiver server;
  ASSERT_GT(server.port(), 0);
  // The sender has to be connected before the script runs, because the script sends its metrics as
  // it loads.
  ASSERT_TRUE(launcher_statsd().init("launcher", "vantorra", "127.0.0.1", server.port()));
  run("net.statsdCount(\"news_opened\")\n"
      "net.statsdTime(\"page_load\", 12.5)\n"
      "net.statsdTime(\"whole_ms\", 7)\n");
  const std::string head = ",env=production,circuit=production,application=launcher,project=vantorra,platform=win32,"
                           "host=host_client";
  const std::vector<std::string> sent = server.all(300);
  // The tags stand between the name and the value. A count goes out as 1, and a time has six
  // decimals, so 12.5 reads 12.500000 and the integer 7, accepted as a float, reads 7.000000.
  const std::vector<std::string> expected = {
    "news_opened" + head + ":1|c", "page_load" + head + ":12.500000|ms", "whole_ms" + head + ":7.000000|ms"};
  EXPECT_EQ(sent, expected);
  shutdown_script();
  launcher_statsd().shutdown();
  server.all(300); // the shutdown's own "exit" counter
  // Runs in a freshly started VM. The calls must not throw while the sender is down, since run()
  // also checks that the script loaded; they just send nothing.
  run("net.statsdCount(\"after\")\nnet.statsdTime(\"after_time\", 1)\n");
  EXPECT_EQ(server.all(300), std::vector<std::string>{});
}

TEST_F(LauncherNetModule, WrongArgumentsFailInTheBindingAndRunNothing)
{
  struct Case
  {
    const char *call;
    const char *error;
  };
  // The counts in the binding table include `this`: statsdTime is registered with 3, so a single
  // argument makes 2 and is refused, and pingHostAsync with three arguments makes 4 against its 3.
  // Types are strict too: the string "1.5" is not turned into a float.
  const Case cases[] = {
    {"net.pingHostAsync(1, null)", "Wrong argument type, expected 'string', got 'integer'"},
    {"net.getGameNews(null, null)", "Wrong argument type, expected 'string', got 'null'"},
    {"net.httpPostJson(true, {}, null)", "Wrong argument type, expected 'string', got 'bool'"},
    {"net.httpPostJsonSync([], {}, null)", "Wrong argument type, expected 'string', got 'array'"},
    {"net.statsdCount(5)", "Wrong argument type, expected 'string', got 'integer'"},
    {"net.statsdTime(\"t\", \"1.5\")", "Wrong argument type, expected 'float', got 'string'"},
    {"net.statsdTime(\"t\")", "wrong number of parameters"},
    {"net.httpPostJson(\"u\", {})", "wrong number of parameters"},
    {"net.pingHostAsync(\"127.0.0.1\", null, null)", "wrong number of parameters"},
  };
  std::string script = "::errors <- []\n";
  for (const Case &c : cases)
    script += std::string("try { ") + c.call + "; ::errors.append(\"no error\") } catch (e) { ::errors.append(e) }\n";
  run(script);
  for (size_t i = 0; i < std::size(cases); i++)
  {
    const std::string error = value("::errors[" + std::to_string(i) + "]");
    EXPECT_NE(error.find(cases[i].error), std::string::npos) << cases[i].call << ": " << error;
  }
  // One of the refused calls names a valid host, so this shows that the argument count is checked
  // before the function's body can start a ping.
  EXPECT_EQ(TestLogFile::instance().count("Ping"), 0);
  EXPECT_EQ(TestLogFile::instance().count("Created waitable event"), 0);
}
