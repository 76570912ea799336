/*
 * Pings real addresses to check both the answer and the time taken; the first two tests have
 * opposite skip conditions, so the machine's ICMP permission decides which one runs.
 */
#include "../ping_host.h"
#include "icmp_sockets.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
long msecSince(std::chrono::steady_clock::time_point t0)
{
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}
} // namespace

TEST(PingHost, LoopbackAnswersByAddressAndNameAndASilentAddressGivesUpInTime)
{
  if (!icmp_sockets_allowed())
    GTEST_SKIP() << ICMP_REFUSED_REASON;
  struct Case
  {
    const char *host;
    bool answers;
  };
  // 192.0.2.1 is reserved for documentation: nothing answers it.
  const Case cases[] = {{"127.0.0.1", true}, {"localhost", true}, {"192.0.2.1", false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.host);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ping_host(c.host), c.answers);
    // The bound is every echo timing out, plus one second of slack for name lookup and scheduling.
    EXPECT_LT(msecSince(t0), long(PING_MAX_TIMEOUTS * PING_ECHO_TIMEOUT_MS + 1000));
  }
}

TEST(PingHost, WithoutICMPSocketsItFailsAtOnceAndSaysWhy)
{
  if (icmp_sockets_allowed())
    GTEST_SKIP() << "ICMP datagram sockets are allowed here";
  TestLogFile::instance().mark();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ping_host("127.0.0.1"));
  // A refused socket must be reported at once, without waiting for echoes to time out.
  EXPECT_LT(msecSince(t0), 1000);
  EXPECT_EQ(TestLogFile::instance().count("Ping of 127.0.0.1 impossible: this user's group may not open ICMP "
                                          "datagram sockets (net.ipv4.ping_group_range)"),
    1);
}

// Needs no ICMP check: the result is false whether or not sockets are allowed.
TEST(PingHost, NoHostIsNoAnswer)
{
  EXPECT_FALSE(ping_host(""));
  EXPECT_FALSE(ping_host(nullptr));
}
