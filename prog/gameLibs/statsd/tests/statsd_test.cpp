/*
 * Runs the client against a real UDP socket on the loopback interface and compares the datagrams
 * and log lines with exact expected text. The fixture gives each test its own logger and server,
 * and a test starts the client, sends, then collects what arrived. Because the client's state is
 * process-wide, TearDown shuts it down; otherwise the next init would keep the old settings and
 * the old server. The too-long prefix is tried in a child process, since it switches the client
 * off until that process ends.
 */
#include "statsd.h"

#include <util/kvl_fatal.h>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Keeps the finished text rather than the arguments, because a va_list is valid only during the
// call.
struct RecordingLogger final : statsd::ILogger
{
  std::vector<std::string> errors, infos;
  void logError(const char *fmt, va_list args) override { errors.push_back(format(fmt, args)); }
  void logInfo(const char *fmt, va_list args) override { infos.push_back(format(fmt, args)); }
  static std::string format(const char *fmt, va_list args)
  {
    char buf[2048];
    vsnprintf(buf, sizeof(buf), fmt, args);
    return buf;
  }
};

// The statsd server: a UDP socket bound by the test on 127.0.0.1.
struct Server
{
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int port = 0;
  Server()
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Port 0 asks the system for a free port, and getsockname reads back which one it chose. Once
    // bound, the socket queues datagrams, so a test can send first and call received afterwards.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Server() { close(fd); }
  // Every datagram that arrives within the wait, in order.
  std::vector<std::string> received(int wait_ms = 200)
  {
    std::vector<std::string> out;
    pollfd p{fd, POLLIN, 0};
    // The first wait is the long one; after each datagram only 50 ms of silence end the loop. A
    // test that expects nothing therefore takes the full 200 ms.
    while (poll(&p, 1, wait_ms) > 0)
    {
      // Larger than the client's 995-byte limit, so no line is cut on receipt.
      char buf[2048];
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n < 0)
        break;
      out.emplace_back(buf, size_t(n));
      wait_ms = 50;
    }
    return out;
  }
};

const char *const NO_KEYS[] = {nullptr};
const char *const LEGACY_KEYS[] = {"production", "app", "win32", nullptr};
// In the order the client writes them: project comes before platform, although init takes platform
// first.
const std::string TAGS = "env=production,circuit=production,application=app,project=proj,platform=win32,host=host_client";

// log and server are members, so they are still alive when TearDown shuts the client down.
struct Statsd : testing::Test
{
  RecordingLogger log;
  Server server;
  void startTagged(const char *host = "host_client")
  {
    // A failed ASSERT returns only from this helper, not from the test that called it.
    ASSERT_TRUE(statsd::init(&log, NO_KEYS, "127.0.0.1", server.port, "production", "production", "app", "win32", "proj", host));
  }
  void TearDown() override { statsd::shutdown(); }
};
} // namespace

// Covers the six metric kinds, both call forms and the sign prefixes. The histogram call passes a
// count of 1, so its second tag must not appear, and the tag with an empty value is dropped whole.
// The value -4 shows that a counter keeps its own sign.
TEST_F(Statsd, TaggedLinesByteForByte)
{
  startTagged();
  const statsd::MetricTag tier{"tier", "2"};
  const statsd::MetricTag two[] = {{"tier", "2"}, {"zone", "eu"}};
  statsd::counter("launch", 1, tier);
  statsd::profile("launch", 12.5f, tier);
  statsd::gauge_add("launch", 5, tier);
  statsd::gauge_sub("launch", 3, two, 2);
  statsd::gauge("launch", 7, two, 2);
  statsd::histogram("launch", 9, two, 1);
  statsd::counter("launch", 1, statsd::MetricTag{"tier", ""});
  statsd::counter("launch", -4, nullptr, 0);
  const std::vector<std::string> expected = {
    "launch," + TAGS + ",tier=2:1|c",
    "launch," + TAGS + ",tier=2:12.500000|ms",
    "launch," + TAGS + ",tier=2:+5|g",
    "launch," + TAGS + ",tier=2,zone=eu:-3|g",
    "launch," + TAGS + ",tier=2,zone=eu:7|g",
    "launch," + TAGS + ",tier=2:9|h",
    "launch," + TAGS + ":1|c",
    "launch," + TAGS + ":-4|c",
  };
  EXPECT_EQ(server.received(), expected);
  EXPECT_TRUE(log.errors.empty());
}

// The null circuit still leaves "circuit=" in the line, while the empty platform and the null host
// vanish.
TEST_F(Statsd, EmptyPlatformAndHostAreLeftOut)
{
  ASSERT_TRUE(statsd::init(&log, NO_KEYS, "127.0.0.1", server.port, "dev", nullptr, "app", "", "proj", nullptr));
  statsd::counter("x", 2);
  EXPECT_EQ(server.received(), std::vector<std::string>{"x,env=dev,circuit=,application=app,project=proj:2|c"});
}

// Each separator turns into one '_', so "c=d:1|c" becomes "c_d_1_c", and the line feed cannot
// start a second metric.
TEST_F(Statsd, TagTextCannotForgeTagsOrMetrics)
{
  startTagged();
  const statsd::MetricTag evil[] = {{"a,b", "c=d:1|c"}, {"k", "v\nother:5|c"}};
  statsd::counter("m", 1, evil, 2);
  EXPECT_EQ(server.received(), std::vector<std::string>{"m," + TAGS + ",a_b=c_d_1_c,k=v_other_5_c:1|c"});
}

// Tries the array form and the one-tag form. Dots are not separators and stay in the name.
TEST_F(Statsd, MetricNamesCannotForgeTagsOrMetrics)
{
  startTagged();
  statsd::counter("evil:1|c\nforged.metric", 1, nullptr, 0);
  statsd::counter("a,b=c", 2);
  EXPECT_EQ(server.received(),
    (std::vector<std::string>{"evil_1_c_forged.metric," + TAGS + ":1|c", "a_b_c," + TAGS + ":2|c"}));
}

// The key is escaped when init joins the prefix, the names at each send. The dots between the keys
// are added by the client and stay.
TEST_F(Statsd, LegacyPrefixAndNamesCannotForgeMetrics)
{
  const char *const keys[] = {"prod:9|c\nx", "app", nullptr};
  ASSERT_TRUE(statsd::init(&log, keys, "127.0.0.1", server.port));
  statsd::counter("evil:1|c\nforged.metric", 1);
  statsd::profile("t|ms\r", 2.5f);
  EXPECT_EQ(server.received(),
    (std::vector<std::string>{"prod_9_c_x.app.evil_1_c_forged.metric:1|c", "prod_9_c_x.app.t_ms_:2.5|ms"}));
}

TEST_F(Statsd, TooLongLegacyLineIsNotSent)
{
  ASSERT_TRUE(statsd::init(&log, LEGACY_KEYS, "127.0.0.1", server.port));
  // The fixed parts take 25 bytes, so fits has 970 letters and its line exactly 995 bytes. One
  // more letter makes 996, which is refused.
  std::string fits(995 - strlen("production.app.win32.:1|c"), 'm'), over = fits + "m";
  statsd::counter(fits.c_str(), 1);
  statsd::counter(over.c_str(), 1);
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 995u);
  ASSERT_EQ(log.errors.size(), 1u);
  // rfind with position 0 tests only the start of the message, as the rest repeats the long name.
  EXPECT_EQ(log.errors[0].rfind("statsd::statsd_send: failed to format string data for statsd (tag: 'production.app.win32.', metric: 'mmm", 0), 0u);
}

// The name and the fixed tags fit, and the 990-byte tag value overflows the line. That leads to
// the log message instead of the assert for a head that does not fit.
TEST_F(Statsd, TooLongMetricIsSkippedWithALogLine)
{
  startTagged();
  std::string value(990, 'v');
  statsd::counter("m", 1, statsd::MetricTag{"big", value.c_str()});
  EXPECT_TRUE(server.received().empty());
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "statsd::send_internal: Metric too long for batch, skipping: m");
}

TEST_F(Statsd, LegacyFormatUsesThePrefixAndDropsTags)
{
  ASSERT_TRUE(statsd::init(&log, LEGACY_KEYS, "127.0.0.1", server.port));
  statsd::counter("launch", 1, statsd::MetricTag{"tier", "2"});
  statsd::profile("launch", 12.5f);
  statsd::gauge_add("launch", 5);
  const statsd::MetricTag tags[] = {{"tier", "2"}};
  // The array form does not fall back to the legacy line: it sends nothing and logs the one error
  // expected below.
  statsd::counter("launch", 1, tags, 1);
  EXPECT_EQ(server.received(), (std::vector<std::string>{"production.app.win32.launch:1|c",
                                 "production.app.win32.launch:12.5|ms", "production.app.win32.launch:+5|g"}));
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "[STATSD] Tags array support only with new metric format, metric=launch");
  EXPECT_NE(std::find(log.infos.begin(), log.infos.end(), "statsd::set_prefix: setting statsd prefix: 'production.app.win32.'"),
    log.infos.end());
}

TEST_F(Statsd, LegacyWithoutPrefixSendsAndLogsNothing)
{
  ASSERT_TRUE(statsd::init(&log, NO_KEYS, "127.0.0.1", server.port));
  // Counted after init, because connecting logs an info line of its own.
  size_t infos = log.infos.size();
  statsd::counter("launch", 1);
  statsd::profile("launch", 1.0f);
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(log.errors.empty());
  EXPECT_EQ(log.infos.size(), infos);
}

TEST_F(Statsd, PortArgumentWinsOverThePortInTheText)
{
  std::string addr = "127.0.0.1:9999";
  ASSERT_TRUE(statsd::init(&log, LEGACY_KEYS, addr.c_str(), server.port));
  statsd::counter("c", 3);
  EXPECT_EQ(server.received(), std::vector<std::string>{"production.app.win32.c:3|c"});
  // The message shows the server text unchanged, followed by the port argument that was really
  // used.
  EXPECT_EQ(log.infos.back(), "statsd::connect: statsd server: 127.0.0.1:9999:" + std::to_string(server.port));
}

// The port in the text is above 65535, so parsing fails although the port argument is valid. init
// then closes the socket again but keeps the logger, which the second half of the test relies on.
TEST_F(Statsd, BadAddressFailsAndLeavesTheClientStopped)
{
  EXPECT_FALSE(statsd::init(&log, NO_KEYS, "127.0.0.1:70000", 8125, "dev"));
  ASSERT_FALSE(log.errors.empty());
  EXPECT_EQ(log.errors.back(), "statsd::connect: bad statsd address: 127.0.0.1:70000:8125");
  log.errors.clear();
  // The array form goes straight to the socket check. The one-tag form could take the legacy path,
  // depending on the format an earlier test left behind, and return silently on the empty prefix.
  statsd::counter("c", 1, nullptr, 0);
  EXPECT_EQ(log.errors, std::vector<std::string>{"statsd::send_internal: uninitialized socket, init_statsd isn't called yet?"});
}

TEST_F(Statsd, RefusedDatagramsAreLoggedAsInfo)
{
  int port;
  {
    // Destroyed at the end of the block, which leaves a port number where nothing listens.
    Server gone;
    port = gone.port;
  }
  ASSERT_TRUE(statsd::init(&log, LEGACY_KEYS, "127.0.0.1", port));
  // The refusal of the first datagram is reported on a later send.
  for (int i = 0; i < 20; i++)
  {
    statsd::counter("c", 1);
    // Gives the refusal time to come back before the next send picks it up.
    usleep(2000);
  }
  bool logged = false;
  for (const auto &l : log.infos)
    logged |= l == "statsd::statsd_send: failed to send batch to statsd: Connection refused";
  EXPECT_TRUE(logged);
}

// The crash path's counter: the line of an ordinary counter in either
// format, and nothing at all before init or after shutdown.
TEST_F(Statsd, TheSignalSafeCounterSendsTheLineOfAnOrdinaryOne)
{
  statsd::signal_safe_counter("crash");
  startTagged();
  statsd::signal_safe_counter("crash");
  statsd::counter("crash", 1);
  // Needed between the formats: without it the next init would return true and stay in the tagged
  // format.
  statsd::shutdown();
  ASSERT_TRUE(statsd::init(&log, LEGACY_KEYS, "127.0.0.1", server.port));
  statsd::signal_safe_counter("crash");
  statsd::counter("crash", 1);
  statsd::shutdown();
  statsd::signal_safe_counter("crash");
  // Six calls give four lines: the first and the last are made while the socket is closed. Both
  // runs send to the same server, so the order shows each pair side by side.
  EXPECT_EQ(server.received(), (std::vector<std::string>{"crash," + TAGS + ":1|c", "crash," + TAGS + ":1|c",
                                 "production.app.win32.crash:1|c", "production.app.win32.crash:1|c"}));
  EXPECT_TRUE(log.errors.empty());
}

namespace
{
// Installed below as the assert hook, because the child has to run on past the failed length check
// in set_prefix.
bool pass_checks(bool, const char *, int, const char *, const char *, const char *, const KorvelSafeArg *, int) { return false; }

// Runs in a child process: the switch-off lasts until the process ends.
[[noreturn]] void send_after_too_long_prefix()
{
  assert_failure_hook = pass_checks;
  Server server;
  RecordingLogger log;
  // With its dot the key takes 301 characters, beyond the 255 a prefix may have.
  std::string key(300, 'k');
  const char *keys[] = {key.c_str(), nullptr};
  statsd::init(&log, keys, "127.0.0.1", server.port);
  statsd::counter("c", 1);
  statsd::shutdown();
  const char *short_keys[] = {"p", nullptr};
  // This prefix is fine, and "p.c:1|c" would arrive if a new init switched the client on again.
  // The shutdown above is needed for this init to apply its keys at all.
  statsd::init(&log, short_keys, "127.0.0.1", server.port);
  statsd::counter("c", 1);
  // Success needs both silence on the socket and an empty error list; the parent sees only the
  // exit code.
  exit(server.received().empty() && log.errors.empty() ? 0 : 1);
}
} // namespace

// EXPECT_EXIT runs the function in a child, so the switch-off does not reach the other tests.
// GoogleTest runs suites whose names end in DeathTest first.
TEST(StatsdDeathTest, TooLongPrefixSwitchesTheClientOff)
{
  EXPECT_EXIT(send_after_too_long_prefix(), testing::ExitedWithCode(0), "");
}
