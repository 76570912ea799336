/*
 * Runs the statistics sender against a UDP receiver on this machine and compares what it logs with
 * what arrives as datagrams. The fixture holds the receiver, the log capture and the sender; each
 * test connects by itself, because some need the time before the connection or another address.
 * The crash tests stop the statsd client directly at their end, since the crash count leaves the
 * sender disconnected and the fixture's own shutdown then does nothing. The last test needs no
 * connection and checks only the project name rule.
 */
#include "ovload_statsd.h"
#include "udp_receiver.h"

#include <ov_logCapture.h>
#include <ov_threads.h>
#include <tempDir.h>
#include <util/kvl_log.h>
#include <wholeFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace
{
// The tags every datagram of a sender started by StatsSender carries.
const std::string HEAD = ",env=production,circuit=production,application=launcher,project=vantorra,platform=win32,"
                         "host=host_client";

class StatsSender : public ::testing::Test
{
protected:
  void TearDown() override { stats.shutdown(); }
  bool connect(const char *project = "vantorra")
  {
    return stats.init("launcher", project, "127.0.0.1", server.port());
  }
  std::vector<std::string> statLines()
  {
    std::vector<std::string> out;
    // The client writes lines of its own to the same log, such as "statsd server: ...". Searching
    // back from position 0 matches only at the start of a line, so just the metric lines are kept.
    for (const std::string &line : log.lines())
      if (line.rfind("Stat ", 0) == 0)
        out.push_back(line);
    return out;
  }

  UdpReceiver server;
  LogCapture log;
  OvloadStatsd stats;
};
} // namespace

TEST_F(StatsSender, EachTagFormLogsItsLineAndSendsItsDatagram)
{
  enum Slot
  {
    COUNT,
    GAUGE,
    TIMING
  };
  static const char *const ONE[] = {"error", "timeout_shutdown"};
  // Keys and values alternate, so a case with tagCount 2 uses the first four strings and one with
  // 0 uses none.
  static const char *const THREE[] = {"host", "cdn1", "kind", "http", "pack", "base"};
  static const struct
  {
    const char *name;
    Slot slot;
    const char *metric;
    // One float field serves the three slots; the counter and gauge values are small whole
    // numbers, so the cast to int32_t loses nothing.
    float value;
    const char *const *tags;
    int32_t tagCount;
    const char *logged;
    std::string sent;
  } CASES[] = {
    {"a counter without tags", COUNT, "start", 1, nullptr, 0, "Stat start=1", "start" + HEAD + ":1|c"},
    {"a null array whatever the count", COUNT, "start", 1, nullptr, 2, "Stat start=1", "start" + HEAD + ":1|c"},
    {"a counter with one pair", COUNT, "error", 1, ONE, 1, "Stat error=1, error=timeout_shutdown",
      "error" + HEAD + ",error=timeout_shutdown:1|c"},
    {"a counter with three pairs in their order", COUNT, "seed", 3, THREE, 3, "Stat seed=3, host=cdn1, kind=http, pack=base",
      "seed" + HEAD + ",host=cdn1,kind=http,pack=base:3|c"},
    {"an empty tag array", COUNT, "seed", 2, THREE, 0, "Stat seed=2, ", "seed" + HEAD + ":2|c"},
    {"a gauge is sent as an increment", GAUGE, "slowest_cdn1", 512, ONE, 1, "Stat slowest_cdn1=512, error=timeout_shutdown",
      "slowest_cdn1" + HEAD + ",error=timeout_shutdown:+512|g"},
    {"a timing without tags", TIMING, "ovp_load", 1.5f, nullptr, 0, "Stat ovp_load=1.5", "ovp_load" + HEAD + ":1.500000|ms"},
    {"a timing with two pairs", TIMING, "check", 0.25f, THREE, 2, "Stat check=0.25, host=cdn1, kind=http",
      "check" + HEAD + ",host=cdn1,kind=http:0.250000|ms"},
  };
  ASSERT_GT(server.port(), 0);
  ASSERT_TRUE(connect());
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // Drops the lines of the connection and of the case before, so that exactly one metric line is
    // expected below.
    log.clear();
    if (c.slot == COUNT)
      stats.count(c.metric, int32_t(c.value), c.tags, c.tagCount);
    else if (c.slot == GAUGE)
      stats.gauge(c.metric, int32_t(c.value), c.tags, c.tagCount);
    else
      stats.timing(c.metric, c.value, c.tags, c.tagCount);
    EXPECT_EQ(statLines(), std::vector<std::string>{c.logged});
    // Takes one datagram per case, so a surplus one would show up as a mismatch in the next case.
    EXPECT_EQ(server.next(), c.sent);
  }
}

TEST_F(StatsSender, NothingIsSentOrLoggedBeforeInitOrAfterShutdown)
{
  static const char *const ONE[] = {"error", "timeout_shutdown"};
  auto sendAll = [this] {
    stats.count("c", 1, ONE, 1);
    stats.gauge("g", 1, nullptr, 0);
    stats.timing("t", 1, nullptr, 0);
  };
  sendAll();
  ASSERT_TRUE(connect());
  // One metric that does arrive shows that the receiver works, so the silence before and after it
  // comes from the sender's state.
  stats.count("connected", 1, nullptr, 0);
  stats.shutdown();
  EXPECT_FALSE(stats.isConnected());
  sendAll();
  EXPECT_EQ(statLines(), std::vector<std::string>{"Stat connected=1"});
  EXPECT_EQ(server.all(200), std::vector<std::string>{"connected" + HEAD + ":1|c"});
}

TEST_F(StatsSender, ASecondInitKeepsTheFirstConnectionAndItsTags)
{
  ASSERT_TRUE(connect());
  // The second call reports success although it names another project; the datagram below still
  // carries project=vantorra.
  EXPECT_TRUE(connect("other"));
  stats.count("start", 1, nullptr, 0);
  EXPECT_EQ(server.next(), "start" + HEAD + ":1|c");
  const std::vector<std::string> lines = log.lines();
  // A single server line in the log shows that the client was started once, not restarted with the
  // same address.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
              [](const std::string &l) { return l.find("statsd server: 127.0.0.1") != std::string::npos; }),
    1);
}

TEST_F(StatsSender, AHostNameIsLookedUpAndAnUnknownOneLeavesTheSenderUnconnected)
{
  // A name instead of a numeric address takes the path through the lookup before the client
  // starts.
  ASSERT_TRUE(stats.init("launcher", "vantorra", "localhost", server.port()));
  stats.count("start", 1, nullptr, 0);
  EXPECT_EQ(server.next(), "start" + HEAD + ":1|c");
  stats.shutdown();

  const auto t0 = std::chrono::steady_clock::now();
  // Names under .invalid are reserved and never resolve, so this lookup fails on any properly set
  // up network.
  EXPECT_FALSE(stats.init("launcher", "vantorra", LAUNCHER_STATS_HOST, server.port()));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The lookup may take 2000 ms; the extra 1000 ms leaves room for a slow machine.
  EXPECT_LT(ms, STATS_HOST_LOOKUP_LIMIT_MS + 1000);
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
    return l.find("statistics host stats.ovservice.invalid") != std::string::npos;
  }));
  stats.count("start", 1, nullptr, 0);
  EXPECT_EQ(server.next(300), "");
}

TEST_F(StatsSender, TheCrashCountGoesOutOnceOverTheConnectionWithoutALogLine)
{
  // Not connected yet, so this call sends nothing; the single datagram expected at the end proves
  // it.
  stats.countCrash();
  ASSERT_TRUE(connect());
  log.clear();
  stats.countCrash();
  // The first call has cleared the connected flag, so this one finds it false and sends nothing.
  stats.countCrash();
  EXPECT_FALSE(stats.isConnected());
  stats.count("after", 1, nullptr, 0);
  EXPECT_TRUE(statLines().empty());
  EXPECT_EQ(server.all(200), std::vector<std::string>{"crash" + HEAD + ":1|c"});
  // A crashing process ends here; a test process releases the client itself.
  statsd::shutdown();
}

// A crash can come while any thread holds the online log's lock (or is inside
// malloc): the crash count must then neither wait for that lock nor allocate,
// also when its datagram is refused and the failure has to be told.
TEST_F(StatsSender, ARefusedCrashCountIsNotedInTheLogFileWithoutWaitingForTheOnlineLog)
{
  // The receiver is destroyed at the end of the block, which leaves a port number nobody listens
  // on; datagrams sent there are refused.
  int closedPort;
  {
    UdpReceiver gone;
    closedPort = gone.port();
  }
  const TempDir dir("crashstat");
  const std::string logFile = dir.path + "/log.txt";
  start_classic_debug_system(logFile.c_str());
  // The crash path appends to the log file the run has made.
  logdbg("before the crash");
  // Gets the line into the file now, so that the file exists before the crash count needs it.
  debug_flush_logs();
  ASSERT_TRUE(stats.init("launcher", "vantorra", "127.0.0.1", closedPort));
  const auto refused = [this] {
    const std::vector<std::string> lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
      [](const std::string &l) { return l.find("failed to send batch to statsd: Connection refused") != std::string::npos; });
  };
  // The port's refusal of one datagram fails the next send, which sends
  // nothing: the datagram after a logged failure is refused once more.
  for (int i = 0; i < 50 && !refused(); i++)
  {
    // A refusal reaches the socket a little after the send, so up to 50 probes go out, 2 ms apart,
    // until the client logs the error.
    stats.count("probe", 1, nullptr, 0);
    usleep(2000);
  }
  ASSERT_TRUE(refused());
  // This probe is refused in turn, and the pause gives the refusal time to arrive, so the crash
  // datagram is the send that meets the error.
  stats.count("probe", 1, nullptr, 0);
  usleep(20000);
  log.clear();

  OvEvent held, countDone;
  bool heldToTheLimit = false;
  std::thread holder([&] {
    // Another thread takes the online log's lock and keeps it until the crash count has returned,
    // or for 5000 ms if it does not.
    ov_log_lock();
    held.set();
    // A wait that runs out means the crash count was still blocked while the lock was held.
    heldToTheLimit = !countDone.wait(5000);
    ov_log_unlock();
  });
  // The crash count must not start before the lock is really taken, or the test would prove
  // nothing.
  ASSERT_TRUE(held.wait(5000));
  stats.countCrash();
  countDone.set();
  // The join also makes it safe to read heldToTheLimit, a plain bool written by the other thread.
  holder.join();
  EXPECT_FALSE(heldToTheLimit) << "the crash count waited for the online log's lock";
  EXPECT_TRUE(log.lines().empty());
  debug_close_logs();
  start_classic_debug_system(nullptr);
  // The failure is told in the log file alone, as the captured online log stayed empty; errno 111
  // is "connection refused" on Linux.
  EXPECT_NE(read_file(logFile).find("[D] statsd::signal_safe_counter: failed to send crash to statsd, errno 111\n"),
    std::string::npos)
    << read_file(logFile);
  statsd::shutdown();
}

TEST(StatsProject, EmptyOrOneCharacterIsUnknown)
{
  // "x" and "ab" mark the border: one character still counts as unknown, two are taken as they
  // are.
  static const struct
  {
    const char *setting, *project;
  } CASES[] = {{"", "unknown"}, {"x", "unknown"}, {"ab", "ab"}, {"vantorra", "vantorra"}};
  for (const auto &c : CASES)
  {
    // The result may point into this string, so it needs a name that outlives the comparison.
    const std::string setting = c.setting;
    EXPECT_STREQ(launcher_stats_project(setting), c.project) << c.setting;
  }
}
