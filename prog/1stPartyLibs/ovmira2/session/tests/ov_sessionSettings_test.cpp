// The session object without the network: the URL table and its host
// masks, the three setters and what they log.
#include "ov_http.h"
#include <ov_logCapture.h>
#include "ov_session.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Owns one session created with null names and id 0, and releases it at the end of the scope. Like
// any such owner it must not be copied, or the session would be released twice.
struct Session
{
  OvSession *s = new OvSession(nullptr, nullptr, 0, nullptr);
  ~Session() { s->release(); }
  OvSession *operator->() const { return s; }
};

// Expected URLs are put together from ov_builtin_host(), so the tests do not depend on the host
// names themselves. These constants are built before main(), so that function must work that
// early.
const std::string account = std::string("https://") + ov_builtin_host(OvHostKind::Account);
const std::string portal = std::string("https://") + ov_builtin_host(OvHostKind::Portal);
const std::string api = std::string("https://") + ov_builtin_host(OvHostKind::Api);
const std::string ovpmaster = std::string("https://") + ov_builtin_host(OvHostKind::Ovpmaster);

// Compares whole lines: a longer line that merely contains the text does not count.
bool logged(LogCapture &log, const std::string &line)
{
  const std::vector<std::string> lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

TEST(OvSessionSettings, BuiltInHostsArePlaceholdersThatNeverResolve)
{
  for (OvHostKind kind : {OvHostKind::Account, OvHostKind::Portal, OvHostKind::Api, OvHostKind::Ovpmaster})
  {
    const std::string host = ov_builtin_host(kind);
    // ".invalid" is a top-level domain reserved for names that never resolve. With the dot it has
    // the 8 characters cut off here.
    EXPECT_EQ(host.substr(host.size() - 8), ".invalid") << host;
  }
  Session s;
  // One URL for each host kind; URL 40 is the bare host without a path. The ids in the loop below
  // have no built-in URL and stay empty until a parameter sets them.
  EXPECT_EQ(s->url(0), account + "/login.php");
  EXPECT_EQ(s->url(40), portal);
  EXPECT_EQ(s->url(8), api + "/item_info.php");
  EXPECT_EQ(s->url(28), ovpmaster + "/ovitem/get_version_ovp.php");
  for (int id : {1, 2, 3, 24, 25, 46})
    EXPECT_EQ(s->url(id), "") << id;
}

TEST(OvSessionSettings, CreationLogLineWithoutNames)
{
  LogCapture log;
  Session s;
  // The null names print as nothing, which leaves two blanks after "for" and one at the end.
  EXPECT_TRUE(logged(log, "Created ovmira2 session for  / 0 / "));
}

TEST(OvSessionSettings, HostParametersReplaceEveryUrlOfTheirKind)
{
  // The number of table URLs that each host parameter must change, 40 in total. Adding a URL to
  // the table or moving it to another kind means changing the count here.
  const struct
  {
    uint32_t param;
    size_t count;
  } kinds[] = {{40, 22}, {41, 8}, {42, 7}, {43, 3}};
  for (const auto &kind : kinds)
  {
    // A fresh session for each kind, so that URLs replaced by an earlier parameter are not counted
    // again.
    Session s;
    ASSERT_EQ(s->setParam(kind.param, "new.lan.ovtest:8443"), 0u);
    size_t replaced = 0;
    for (int id = 0; id < OV_URL_COUNT; id++)
      replaced += s->url(id).find("://new.lan.ovtest:8443") != std::string::npos;
    EXPECT_EQ(replaced, kind.count) << kind.param;
  }
  Session s;
  ASSERT_EQ(s->setParam(40, "a.lan.ovtest"), 0u);
  // Parameter ids and URL ids are separate numberings: parameter 40 sets a host, while below
  // parameter 6 sets URL 0 and parameter 7 sets URL 13.
  EXPECT_EQ(s->url(13), "https://a.lan.ovtest/login_token.php");
  // An empty URL parameter puts back the built-in URL with the built-in host.
  ASSERT_EQ(s->setParam(6, ""), 0u);
  EXPECT_EQ(s->url(0), account + "/login.php");
  EXPECT_EQ(s->url(13), "https://a.lan.ovtest/login_token.php");
  // An empty host puts the built-in host back, also into replaced URLs.
  ASSERT_EQ(s->setParam(7, "https://other.lan.ovtest/t.php"), 0u);
  ASSERT_EQ(s->setParam(40, nullptr), 0u);
  EXPECT_EQ(s->url(13), account + "/t.php");
  EXPECT_EQ(s->url(57), account + "/login_nvidia.php");
}

TEST(OvSessionSettings, TextParametersStoreAndLog)
{
  // Clearing URL 4 brings back its built-in address, while URL 24 has none and becomes empty. A
  // refused address answers 2, leaves the URL as it was and logs the URL's id, not the refused
  // text.
  const struct
  {
    uint32_t param;
    const char *text;
    uint32_t code;
    int urlId;
    std::string url, line;
  } cases[] = {
    {10, "https://pkg.lan.ovtest/get.php", 0, 4, "https://pkg.lan.ovtest/get.php",
      "Overrided .ovp download URL: https://pkg.lan.ovtest/get.php"},
    {10, nullptr, 0, 4, ovpmaster + "/ovitem/get_ovp.php",
      "Overrided .ovp download URL: " + ovpmaster + "/ovitem/get_ovp.php"},
    {24, "https://t.lan.ovtest/gold.php", 0, 24, "https://t.lan.ovtest/gold.php",
      "Overrided Tencent purchase gold URL: https://t.lan.ovtest/gold.php"},
    {24, "", 0, 24, "", "Overrided Tencent purchase gold URL: "},
    {44, "https://h.lan.ovtest/hw.php", 0, 55, "https://h.lan.ovtest/hw.php",
      "Overrided huawei login URL: https://h.lan.ovtest/hw.php"},
    // Service URLs from outside are https only while plain http is refused.
    {6, "http://plain.lan.ovtest/login.php", 2, 0, account + "/login.php",
      "Refused service URL 0: only https is allowed"},
    {6, "ftp://x/login.php", 2, 0, account + "/login.php", "Refused service URL 0: only https is allowed"},
    {6, "login.php", 2, 0, account + "/login.php", "Refused service URL 0: only https is allowed"},
  };
  for (const auto &c : cases)
  {
    Session s;
    LogCapture log;
    EXPECT_EQ(s->setParam(c.param, c.text), c.code) << c.param;
    EXPECT_EQ(s->url(c.urlId), c.url) << c.param;
    EXPECT_TRUE(logged(log, c.line)) << c.line;
  }
  Session s;
  LogCapture log;
  // The allowance has to come first: the same address was refused with 2 in the table above.
  ASSERT_EQ(s->setIntParam(OV_PARAM_ALLOW_HTTP_URLS, 1), 0u);
  EXPECT_TRUE(logged(log, "Plain http service URLs allowed"));
  EXPECT_EQ(s->setParam(6, "http://plain.lan.ovtest/login.php"), 0u);
  EXPECT_EQ(s->url(0), "http://plain.lan.ovtest/login.php");
}

TEST(OvSessionSettings, SigningKeysAreNeverLogged)
{
  Session s;
  LogCapture log;
  EXPECT_EQ(s->setParam(34, "firebase-secret-key"), 0u);
  EXPECT_EQ(s->setParam(35, "guest-secret-key"), 0u);
  // Both keys contain "secret-key", so one search covers them.
  for (const std::string &line : log.lines())
    EXPECT_EQ(line.find("secret-key"), std::string::npos) << line;
}

TEST(OvSessionSettings, UnknownIdsAnswer2)
{
  Session s;
  EXPECT_EQ(s->setParam(14, "x"), 2u);
  EXPECT_EQ(s->setParam(99, "x"), 2u);
  // Each setter knows its own ids only. 6 is valid for setParam(), 47 for setFallbackHosts() and
  // 46 for setIntParam(), yet all three are refused elsewhere.
  EXPECT_EQ(s->setIntParam(6, 1), 2u);
  EXPECT_EQ(s->setIntParam(47, 1), 2u);
  const char *one[] = {"a"};
  EXPECT_EQ(s->setFallbackHosts(46, one, 1), 2u);
  // A null list is refused when the count says there are entries; null with a count of 0 is the
  // way to clear a list.
  EXPECT_EQ(s->setFallbackHosts(45, nullptr, 1), 2u);
  for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 16u, 18u, 20u, 30u, 31u, 32u, 37u, 46u})
    EXPECT_EQ(s->setIntParam(id, 0), 0u) << id;
}

TEST(OvSessionSettings, FallbackHostLists)
{
  Session s;
  LogCapture log;
  const char *two[] = {"b.lan.ovtest", "a.lan.ovtest"};
  EXPECT_EQ(s->setFallbackHosts(47, two, 2), 0u);
  EXPECT_TRUE(logged(log, "2 auth fallback hosts added"));
  OvStringList hosts;
  std::string address;
  s->fallbackData(OvFallbackGroup::AccountHosts, true, hosts, address);
  // The hosts keep the order they were given in and are not sorted.
  EXPECT_EQ(hosts, (OvStringList{"b.lan.ovtest", "a.lan.ovtest"}));
  EXPECT_EQ(address, "");
  const char *with_empty[] = {"c.lan.ovtest", ""};
  // One empty entry refuses the whole list, and the two hosts set before stay in force.
  EXPECT_EQ(s->setFallbackHosts(47, with_empty, 2), 2u);
  s->fallbackData(OvFallbackGroup::AccountHosts, true, hosts, address);
  EXPECT_EQ(hosts.size(), 2u);
  EXPECT_EQ(s->setFallbackHosts(47, nullptr, 0), 0u);
  EXPECT_TRUE(logged(log, "auth fallback hosts removed"));
  // `hosts` still holds two entries here, so this also shows that fallbackData() replaces the
  // output instead of adding to it.
  s->fallbackData(OvFallbackGroup::AccountHostsAndAddress, true, hosts, address);
  EXPECT_TRUE(hosts.empty());

  // The address only while the group may use it.
  ASSERT_EQ(s->setParam(19, "127.0.0.2"), 0u);
  const char *pkg[] = {"p.lan.ovtest"};
  ASSERT_EQ(s->setFallbackHosts(45, pkg, 1), 0u);
  s->fallbackData(OvFallbackGroup::PackageServer, true, hosts, address);
  EXPECT_EQ(hosts, (OvStringList{"p.lan.ovtest"}));
  EXPECT_EQ(address, "127.0.0.2");

  // CA bundle pairs: even and at least two; an empty host stops the list.
  const char *three[] = {"h", "f", "g"};
  EXPECT_EQ(s->setFallbackHosts(14, three, 3), 2u);
  // Entries are read as host, file, host, file. The answer is 2, yet the pair before the empty
  // host has already taken effect and is not rolled back.
  const char *pairs[] = {"ca1.lan.ovtest", "/tmp/ca1.pem", "", "/tmp/ca2.pem"};
  EXPECT_EQ(s->setFallbackHosts(14, pairs, 4), 2u);
  EXPECT_EQ(OvHttp::getClient()->settings().caBundles.count("ca1.lan.ovtest"), 1u);
  EXPECT_EQ(OvHttp::getClient()->settings().caBundles.count(""), 0u);
  // The HTTP client is shared beyond this session, so the entry is reset for the tests that
  // follow.
  OvHttp::getClient()->setCaBundle("ca1.lan.ovtest", "");
  const char *dns[] = {"127.0.0.1", ""};
  EXPECT_EQ(s->setFallbackHosts(15, dns, 2), 2u);
}

TEST(OvSessionSettings, ReleaseWithoutActionsReturnsAtOnce)
{
  // The capture starts before the session and outlives it, so anything logged during the release
  // is seen.
  LogCapture log;
  {
    Session s;
  }
  for (const std::string &line : log.lines())
    EXPECT_EQ(line.find("still active"), std::string::npos) << line;
}
