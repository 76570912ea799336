// Pings run inside a private network namespace the test makes itself: only
// its loopback is up, ICMP datagram sockets are allowed in it, and the
// network 10.77.0.0/24 is routed into the loopback, where nothing answers,
// so no case can send a packet off this machine.
#include "ping_host.h"
#include "icmp_sockets.h"
#include "msec_since.h"
#include "log_file.h"

#include <ov_log.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
// Set in the environment of the run inside the namespace.
const char PRIVATE_NETWORK_MARK[] = "KV_PING_PRIVATE_NETWORK";
const char SILENT_ADDRESS[] = "10.77.0.2";
const char NO_ROUTE_ADDRESS[] = "10.99.0.1";
const char PRIVATE_NETWORK_SETUP[] = "ip link set lo up && echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range && "
                                     "ip route add 10.77.0.0/24 dev lo && exec \"$0\" \"$1\"";

// This test program again, with only this test, inside a new network
// namespace (as root, or as the root of a new user namespace): its exit
// code, and its output in `out`; -1 when no namespace can be made here.
int runInPrivateNetwork(const char *test, std::string &out)
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0)
    return -1;
  self[n] = 0;
  const std::string filter = std::string("--gtest_filter=") + test;
  std::vector<std::string> env;
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "GTEST_", 6) != 0)
      env.push_back(*e);
  env.push_back(std::string(PRIVATE_NETWORK_MARK) + "=1");
  std::vector<char *> envp;
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const bool ownUsers : {false, true})
  {
    std::vector<const char *> argv = {"/usr/bin/unshare"};
    if (ownUsers)
    {
      argv.push_back("--user");
      argv.push_back("--map-root-user");
    }
    for (const char *a : {"--net", "--", "/bin/sh", "-c", PRIVATE_NETWORK_SETUP})
      argv.push_back(a);
    argv.push_back(self);
    argv.push_back(filter.c_str());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
      return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out.clear();
    char buf[4096];
    for (ssize_t got; spawned == 0 && (got = ::read(pipeFds[0], buf, sizeof(buf))) > 0;)
      out.append(buf, size_t(got));
    close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid)
      return -1;
    // The namespace could be made when the test inside ran.
    if (out.find("[ RUN      ]") != std::string::npos)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return -1;
}

struct Echo
{
  std::string to, payload;
};

// The ICMP echo requests that pass the loopback while it lives (the
// loopback shows each packet once, as it comes back in).
class LoopbackEchoes
{
public:
  LoopbackEchoes() : fd(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)))
  {
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = int(if_nametoindex("lo"));
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof(where)) == 0)
      reader = std::thread([this] { readEchoes(); });
  }
  ~LoopbackEchoes()
  {
    done = true;
    if (reader.joinable())
      reader.join();
    if (fd >= 0)
      close(fd);
  }
  bool open() const { return reader.joinable(); }
  // What was seen so far (the reader keeps going).
  std::vector<Echo> seen()
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> guard(lock);
    return echoes;
  }

private:
  void readEchoes()
  {
    while (!done)
    {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      uint8_t packet[2048];
      sockaddr_ll from{};
      socklen_t len = sizeof(from);
      const ssize_t got = recvfrom(fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (got < ssize_t(sizeof(iphdr)))
        continue;
      iphdr ip;
      memcpy(&ip, packet, sizeof(ip));
      const size_t header = size_t(ip.ihl) * 4;
      if (ip.protocol != IPPROTO_ICMP || size_t(got) < header + 8 || packet[header] != ICMP_ECHO)
        continue;
      char to[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &ip.daddr, to, sizeof(to));
      std::lock_guard<std::mutex> guard(lock);
      echoes.push_back({to, std::string(reinterpret_cast<char *>(packet) + header + 8, size_t(got) - header - 8)});
    }
  }
  const int fd;
  std::atomic<bool> done{false};
  std::mutex lock;
  std::vector<Echo> echoes;
  std::thread reader;
};
} // namespace

TEST(PingHost, InAPrivateNetworkTheLoopbackAnswersAndOtherAddressesFailAsTheyShould)
{
  if (!getenv(PRIVATE_NETWORK_MARK))
  {
    std::string out;
    const int code = runInPrivateNetwork("PingHost.InAPrivateNetwork*", out);
    if (code < 0)
      GTEST_SKIP() << "no network namespace can be made here (unshare --net, as root or in a user namespace)";
    EXPECT_EQ(code, 0) << out;
    return;
  }
  ov_log_set_sink([](const char *text) { logdbg("%s", text); });
  LoopbackEchoes capture;
  ASSERT_TRUE(capture.open());
  const std::string ovPing("ovPing\0", 7);
  struct Case
  {
    const char *host;
    bool answers;
    int echoes; // sent to the host
    long minMs, maxMs;
    std::vector<std::string> logged;
  };
  const long silentMs = long(PING_MAX_TIMEOUTS + 1) * long(PING_ECHO_TIMEOUT_MS);
  // An answer or an error ends the wait for it: sooner than the echo's
  // time-out, however loaded the machine.
  const long beforeTimeoutMs = long(PING_ECHO_TIMEOUT_MS) - 1;
  const Case cases[] = {
    {"127.0.0.1", true, 1, 0, beforeTimeoutMs, {"Ping to 127.0.0.1: 1"}},
    {"localhost", true, 1, 0, beforeTimeoutMs, {"Ping to localhost: 1"}},
    {SILENT_ADDRESS, false, PING_MAX_TIMEOUTS + 1, silentMs - 100, silentMs + 1500,
      {"Couldn't ping 10.77.0.2 due to 3 recurring timeouts", "Ping to 10.77.0.2: 0"}},
    {NO_ROUTE_ADDRESS, false, 0, 0, beforeTimeoutMs, {"Couldn't ping 10.99.0.1, error#101", "Ping to 10.99.0.1: 0"}},
    {"nonexistent.invalid", false, 0, 0, 5000,
      {"Couldn't resolve host nonexistent.invalid; error #", "Ping to nonexistent.invalid: 0"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.host);
    TestLogFile::instance().mark();
    const size_t before = capture.seen().size();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ping_host(c.host), c.answers);
    const long took = msecSince(t0);
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    for (const std::string &line : c.logged)
      EXPECT_EQ(TestLogFile::instance().count(line), 1) << line << "\n" << TestLogFile::instance().since();
    const std::vector<Echo> echoes = capture.seen();
    ASSERT_EQ(int(echoes.size() - before), c.echoes);
    for (size_t i = before; i < echoes.size(); i++)
      EXPECT_EQ(echoes[i].payload, ovPing);
  }
}

TEST(PingHost, WithoutICMPSocketsItFailsAtOnceAndSaysWhy)
{
  if (icmp_sockets_allowed())
    GTEST_SKIP() << "ICMP datagram sockets are allowed here";
  ov_log_set_sink([](const char *text) { logdbg("%s", text); });
  TestLogFile::instance().mark();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ping_host("127.0.0.1"));
  EXPECT_LT(msecSince(t0), 1000);
  for (const char *line : {"Couldn't open an ICMP request to 127.0.0.1 error #13",
         "This user's group may not open ICMP datagram sockets (net.ipv4.ping_group_range)", "Ping to 127.0.0.1: 0"})
    EXPECT_EQ(TestLogFile::instance().count(line), 1) << line << "\n" << TestLogFile::instance().since();
}

TEST(PingHost, NoHostIsNoAnswer)
{
  EXPECT_FALSE(ping_host(""));
  EXPECT_FALSE(ping_host(nullptr));
}
