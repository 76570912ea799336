#include <osApiWrappers/kvl_hostNames.h>
#include <osApiWrappers/kvl_sockets.h>
#include <osApiWrappers/kvl_dynLib.h>

#include <tempDir.h>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace
{
struct SocketLib : testing::Test
{
  void SetUp() override { ASSERT_EQ(os_sockets_init(), 0); }
  void TearDown() override { os_sockets_shutdown(); }
};

// A UDP receiver bound to an ephemeral port on 127.0.0.1.
struct UdpServer
{
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  UdpServer()
  {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  }
  ~UdpServer() { close(fd); }
};
} // namespace

TEST(DynLib, LoadsBySonameAndFindsSymbols)
{
  void *z = os_dll_load("libz.so.1");
  ASSERT_NE(z, nullptr) << os_dll_get_last_error_text();
  using VersionFn = const char *(*)();
  auto version = reinterpret_cast<VersionFn>(os_dll_get_symbol(z, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  EXPECT_EQ(os_dll_get_symbol(z, "no_such_symbol_here"), nullptr);
  EXPECT_NE(std::string(os_dll_get_last_error_text()).find("no_such_symbol_here"), std::string::npos);
}

TEST(DynLib, MissingLibraryGivesNullAndTheReason)
{
  EXPECT_EQ(os_dll_load("/nonexistent/libnothing.so"), nullptr);
  EXPECT_NE(std::string(os_dll_get_last_error_text()).find("libnothing.so"), std::string::npos);
  EXPECT_EQ(os_dll_load(""), nullptr);
}

TEST(DynLib, NameThatIsNotUtf8StillLoads)
{
  const TempDir dir("kvdll");
  ASSERT_FALSE(dir.path.empty());
  std::string link = dir.path + "/lib\xe9z.so"; // Latin-1 e-acute
  const char *real = nullptr;
  for (const char *p : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"})
    if (access(p, R_OK) == 0)
      real = p;
  ASSERT_NE(real, nullptr);
  ASSERT_EQ(symlink(real, link.c_str()), 0);
  EXPECT_NE(os_dll_load(link.c_str()), nullptr) << os_dll_get_last_error_text();
}

TEST_F(SocketLib, InitCountsAndShutdownReleases)
{
  int before = g_socket_library_initialized;
  ASSERT_EQ(os_sockets_init(), 0);
  EXPECT_EQ(g_socket_library_initialized, before + 1);
  EXPECT_EQ(os_sockets_shutdown(), 0);
  EXPECT_EQ(g_socket_library_initialized, before);
}

TEST_F(SocketLib, CreateRefusesWhatIsNotIpv4)
{
  const struct
  {
    int family, type;
  } cases[] = {{OS_SOCKET_AF_INET6, OS_SOCKET_TYPE_DGRAM}, {OS_SOCKET_AF_UNIX, OS_SOCKET_TYPE_STREAM},
    {OS_SOCKET_AF_INET, 2}, {0, OS_SOCKET_TYPE_DGRAM}};
  for (const auto &c : cases)
  {
    os_socket_set_last_error(0);
    EXPECT_EQ(os_socket_create(c.family, c.type), -1);
    EXPECT_EQ(os_socket_last_error(), OS_SOCKET_ERR_INVALID_ARG);
    OsSocket s(c.family, c.type, true);
    EXPECT_EQ(s.handle, -1);
    EXPECT_EQ(s.lastError, OS_SOCKET_ERR_INVALID_ARG);
  }
}

TEST_F(SocketLib, CloseTwiceFailsTheSecondTime)
{
  OsSocket s(OS_SOCKET_AF_INET, OS_SOCKET_TYPE_DGRAM, true);
  ASSERT_GE(s.handle, 0);
  EXPECT_EQ(s.lastError, 0);
  EXPECT_EQ(os_socket_close(s), 0);
  EXPECT_EQ(s.handle, -1);
  EXPECT_EQ(os_socket_close(s), -1);
  EXPECT_EQ(s.handle, -1);
  EXPECT_EQ(s.lastError, 0);
}

TEST_F(SocketLib, ConnectedUdpSendArrives)
{
  UdpServer server;
  OsSocket s(OS_SOCKET_AF_INET, OS_SOCKET_TYPE_DGRAM, false);
  ASSERT_EQ(os_socket_open(s), 0);
  ASSERT_EQ(os_socket_connect(s, reinterpret_cast<sockaddr *>(&server.addr)), 0);
  EXPECT_EQ(os_socket_send(s, "hello", 5, 0), 5);
  char buf[16];
  EXPECT_EQ(recv(server.fd, buf, sizeof(buf), 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  os_socket_close(s);
}

TEST_F(SocketLib, DatagramToAnAddressArrivesAndOtherFamiliesAreRefused)
{
  UdpServer server;
  OsSocket s(OS_SOCKET_AF_INET, OS_SOCKET_TYPE_DGRAM, true);
  ASSERT_GE(s.handle, 0);
  EXPECT_EQ(os_socket_sendto(s, reinterpret_cast<sockaddr *>(&server.addr), "to you", 6), 6);
  char buf[16];
  EXPECT_EQ(recv(server.fd, buf, sizeof(buf), 0), 6);
  EXPECT_EQ(std::string(buf, 6), "to you");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  EXPECT_EQ(os_socket_sendto(s, reinterpret_cast<sockaddr *>(&v6), "x", 1), -1);
  EXPECT_EQ(s.lastError, OS_SOCKET_ERR_INVALID_ARG);
  EXPECT_EQ(os_socket_sendto(s, nullptr, "x", 1), -1);
  os_socket_close(s);
}

TEST_F(SocketLib, FullNonBlockingSendWouldBlock)
{
  // A TCP peer that never reads fills both buffers.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
  OsSocket s(OS_SOCKET_AF_INET, OS_SOCKET_TYPE_STREAM, true);
  ASSERT_EQ(os_socket_connect(s, reinterpret_cast<sockaddr *>(&addr)), 0);
  ASSERT_EQ(os_socket_set_nonblocking(s, OS_SOCKET_OPT_NONBLOCKING, 1), 0);
  static char chunk[65536];
  int rc = 0;
  for (int i = 0; i < 10000 && rc >= 0; i++)
    rc = os_socket_send(s, chunk, sizeof(chunk), 0);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(os_socket_last_error(), OS_SOCKET_ERR_WOULD_BLOCK);
  EXPECT_EQ(s.lastError, OS_SOCKET_ERR_WOULD_BLOCK);
  char a[128], b[128];
  EXPECT_STREQ(os_socket_error_str(11, a, sizeof(a)), os_socket_error_str(10035, b, sizeof(b)));
  EXPECT_STRNE(a, "Unknown error 10035");
  os_socket_close(s);
  close(listener);
}

TEST_F(SocketLib, UnknownOptionFailsInBothErrorPlaces)
{
  OsSocket s(OS_SOCKET_AF_INET, OS_SOCKET_TYPE_DGRAM, true);
  os_socket_set_last_error(0);
  EXPECT_EQ(os_socket_set_nonblocking(s, 1, 1), -1);
  EXPECT_EQ(os_socket_last_error(), OS_SOCKET_ERR_INVALID_ARG);
  EXPECT_EQ(s.lastError, OS_SOCKET_ERR_INVALID_ARG);
  os_socket_close(s);
}

TEST(SocketErrors, TextsAndWouldBlockAlias)
{
  char buf[128];
  EXPECT_STREQ(os_socket_error_str(10061, buf, sizeof(buf)), "Connection refused");
  EXPECT_STREQ(os_socket_error_str(10022, buf, sizeof(buf)), "Invalid argument");
  EXPECT_STREQ(os_socket_error_str(99999, buf, sizeof(buf)), "Unknown error 99999");
  os_socket_set_last_error(10035);
  EXPECT_EQ(os_socket_last_error(), 11);
}

TEST(SocketAddr, FromString)
{
  const struct
  {
    int family;
    const char *text;
    int rc;
    int error; // thread error after a failure
    const char *host;
    int port;
  } cases[] = {
    {OS_SOCKET_AF_INET, "127.0.0.1:8125", 0, 0, "127.0.0.1", 8125},
    {OS_SOCKET_AF_INET, "10.1.2.3", 0, 0, "10.1.2.3", 0},
    {OS_SOCKET_AF_INET6, "[::1]:8125", 0, 0, "::1", 8125},
    {OS_SOCKET_AF_INET6, "::1", 0, 0, "::1", 0},
    {OS_SOCKET_AF_INET, "127.0.0.1:70000", -1, 10022, nullptr, 0},
    {OS_SOCKET_AF_INET, "no-such-host.invalid:70000", -1, 10022, nullptr, 0},
    {OS_SOCKET_AF_INET, "127.0.0.1:", -1, 10022, nullptr, 0},
    {OS_SOCKET_AF_INET, "127.0.0.1:12a", -1, 10022, nullptr, 0},
    {OS_SOCKET_AF_INET, ":80", -1, 10022, nullptr, 0},
    {OS_SOCKET_AF_INET, "", -1, 10022, nullptr, 0},
    {OS_SOCKET_AF_UNIX, "x", -1, 102, nullptr, 0},
  };
  for (const auto &c : cases)
  {
    sockaddr_storage ss;
    memset(&ss, 0x5A, sizeof(ss));
    os_socket_set_last_error(0);
    auto *sa = reinterpret_cast<sockaddr *>(&ss);
    ASSERT_EQ(os_socket_addr_from_string(c.family, c.text, sa, sizeof(ss)), c.rc) << c.text;
    if (c.rc != 0)
    {
      EXPECT_EQ(os_socket_last_error(), c.error) << c.text;
      continue;
    }
    char text[64];
    if (c.family == OS_SOCKET_AF_INET)
    {
      auto *in = reinterpret_cast<sockaddr_in *>(&ss);
      EXPECT_EQ(in->sin_family, AF_INET);
      EXPECT_STREQ(inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)), c.host) << c.text;
      EXPECT_EQ(ntohs(in->sin_port), c.port) << c.text;
    }
    else
    {
      auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
      EXPECT_EQ(in6->sin6_family, AF_INET6);
      EXPECT_STREQ(inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)), c.host) << c.text;
      EXPECT_EQ(ntohs(in6->sin6_port), c.port) << c.text;
    }
  }
  sockaddr_in small;
  EXPECT_EQ(os_socket_addr_from_string(OS_SOCKET_AF_INET6, "::1", reinterpret_cast<sockaddr *>(&small), sizeof(small)), -1);
  EXPECT_EQ(os_socket_last_error(), 10022);
}

// "localhost" and the names below it are the loopback and names below
// "invalid" never resolve, whatever the system's resolver (a minimal root
// has no /etc/hosts) and without asking it.
TEST(SocketAddr, ReservedHostNamesResolveWithoutTheResolver)
{
  struct Case
  {
    const char *name;
    KvHostNameKind kind;
  } cases[] = {
    {"localhost", KV_HOST_NAME_LOOPBACK},
    {"LocalHost.", KV_HOST_NAME_LOOPBACK},
    {"stats.localhost", KV_HOST_NAME_LOOPBACK},
    {"localhost.example", KV_HOST_NAME_ORDINARY},
    {"mylocalhost", KV_HOST_NAME_ORDINARY},
    {"stats.ovservice.invalid", KV_HOST_NAME_INVALID},
    {"INVALID", KV_HOST_NAME_INVALID},
    {"invalid.example", KV_HOST_NAME_ORDINARY},
    {"", KV_HOST_NAME_ORDINARY},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kvl_host_name_kind(c.name), c.kind) << c.name;

  char text[64];
  sockaddr_storage ss{};
  ASSERT_EQ(os_socket_addr_from_string(OS_SOCKET_AF_INET, "localhost:65535", reinterpret_cast<sockaddr *>(&ss), sizeof(ss)), 0);
  const auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
  EXPECT_EQ(in->sin_family, AF_INET);
  EXPECT_STREQ(inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)), "127.0.0.1");
  EXPECT_EQ(ntohs(in->sin_port), 65535);
  ASSERT_EQ(os_socket_addr_from_string(OS_SOCKET_AF_INET6, "[a.localhost]:80", reinterpret_cast<sockaddr *>(&ss), sizeof(ss)), 0);
  const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
  EXPECT_STREQ(inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)), "::1");
  EXPECT_EQ(ntohs(in6->sin6_port), 80);
  EXPECT_EQ(os_socket_addr_from_string(OS_SOCKET_AF_INET, "stats.ovservice.invalid", reinterpret_cast<sockaddr *>(&ss), sizeof(ss)), -1);
  EXPECT_EQ(os_socket_last_error(), 11001);
}

TEST(SocketAddr, FamilyOfAnAddress)
{
  sockaddr_storage ss{};
  auto *sa = reinterpret_cast<sockaddr *>(&ss);
  const struct
  {
    int os_family;
    size_t size;
    int family;
    int error;
  } cases[] = {
    {AF_INET, 16, OS_SOCKET_AF_INET, 0}, {AF_INET, 15, 0, 10022}, {AF_INET6, 28, OS_SOCKET_AF_INET6, 0},
    {AF_INET6, 27, 0, 10022}, {AF_UNIX, 110, OS_SOCKET_AF_UNIX, 0}, {AF_UNIX, 109, 0, 10022}, {0, 16, 0, 0},
    {0, 8, 0, 10022}, {AF_APPLETALK, 64, 0, 102},
  };
  for (const auto &c : cases)
  {
    ss.ss_family = sa_family_t(c.os_family);
    os_socket_set_last_error(0);
    EXPECT_EQ(os_socket_addr_get_family(sa, c.size), c.family) << c.os_family << " " << c.size;
    EXPECT_EQ(os_socket_last_error(), c.error) << c.os_family << " " << c.size;
  }
  EXPECT_EQ(os_socket_addr_get_family(nullptr, 16), 0);
  EXPECT_EQ(os_socket_last_error(), 10022);

  EXPECT_EQ(os_socket_addr_init(sa, 16, OS_SOCKET_AF_INET), 0);
  EXPECT_EQ(os_socket_addr_set_port(sa, 16, 8125), 0);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port), 8125);
  EXPECT_EQ(os_socket_addr_init(sa, 27, OS_SOCKET_AF_INET6), -1);
  EXPECT_EQ(os_socket_addr_init(sa, 64, OS_SOCKET_AF_UNIX), -1);
}
