// Name pre-resolution through a dnsmasq on 127.0.0.1 that knows one name
// with two addresses, and transfers that connect through its answers.
#include "ov_cares.h"
#include <ov_httpTestKit.h>
#include <ov_logCapture.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// dnsmasq rotates the order of a name's addresses: entries compare with
// their addresses sorted.
OvStringList normalised(OvStringList entries)
{
  // Entries have the form host:port:address,address. Both the addresses inside an entry and the
  // entries themselves are sorted, so a comparison ignores order but still notices a missing,
  // extra or repeated one.
  for (std::string &e : entries)
  {
    const size_t colon = e.rfind(':');
    OvStringList addresses = ov_split(e.substr(colon + 1), ',');
    std::sort(addresses.begin(), addresses.end());
    e.resize(colon + 1);
    for (size_t i = 0; i < addresses.size(); i++)
      e += (i ? "," : "") + addresses[i];
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}
} // namespace

TEST(OvCares, OneEntryPerHostAndPortWithEveryAddress)
{
  const std::string dns = ov_dnsmasq_server();
  ASSERT_FALSE(dns.empty());
  // Three URLs give two entries in the second case: host case and user:pw do not count, so both
  // 8443 URLs share one entry, and the http URL without a port gets 80.
  struct Case
  {
    OvStringList urls;
    OvStringList entries;
  } cases[] = {
    {{"https://svc.lan.ovtest/a"}, {"svc.lan.ovtest:443:127.0.0.1,127.0.0.2"}},
    {{"https://SVC.lan.ovtest:8443/a", "http://svc.lan.ovtest/b", "https://user:pw@svc.lan.ovtest:8443/c"},
      {"svc.lan.ovtest:8443:127.0.0.1,127.0.0.2", "svc.lan.ovtest:80:127.0.0.1,127.0.0.2"}},
    {{}, {}},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(normalised(OvCares::lookup(c.urls, {dns})), normalised(c.entries)) << (c.urls.empty() ? "" : c.urls[0]);
  }
  // Without servers there is no entry, even for the name dnsmasq knows.
  EXPECT_TRUE(OvCares::lookup({"https://svc.lan.ovtest/"}, {}).empty());
}

TEST(OvCares, UnknownNameIsLoggedAndGetsNoEntry)
{
  const std::string dns = ov_dnsmasq_server();
  ASSERT_FALSE(dns.empty());
  LogCapture log;
  EXPECT_TRUE(OvCares::lookup({"https://nothing.lan.ovtest/x"}, {dns}).empty());
  EXPECT_EQ(log.count("https://nothing.lan.ovtest/x: Domain name not found"), 1) << testing::PrintToString(log.lines());
}

TEST(OvCares, TheLoopbacksNamesAndNamesThatCannotExistAreNotAsked)
{
  const std::string dns = ov_dnsmasq_server();
  ASSERT_FALSE(dns.empty());
  LogCapture log;
  EXPECT_TRUE(OvCares::lookup({"https://localhost:8443/x", "http://pkg.ovservice.invalid/y"}, {dns}).empty());
  // An empty result alone would also fit a name that was asked and not found; that case logs a
  // line, so the empty log tells the two apart.
  EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
}

TEST(OvCares, TransfersConnectThroughThePreResolvedAddresses)
{
  const OvService *svc = ov_service();
  const std::string dns = ov_dnsmasq_server();
  ASSERT_TRUE(svc && !dns.empty());
  ASSERT_TRUE(svc->reset());
  // The client is shared by the whole program, so the server list is emptied again below, before
  // an assertion that could leave the test early.
  OvHttp::getClient()->setDnsServers({dns});
  struct Case
  {
    std::string url;
    std::string result;
  } cases[] = {
    {svc->https("svc.lan.ovtest", "/echo"), "answer"},
    // Unknown to the servers: logged, then the system resolver has its turn.
    {svc->https("nothing.lan.ovtest", "/echo"), "error 6"},
  };
  for (const Case &c : cases)
  {
    RecordingCallback cb;
    ov_run(cb, OvHttp::getClient()->getUrlAsync(c.url, &cb));
    // The result is the last callback but one; with fewer than two calls an empty string is
    // compared, which fails the check without indexing out of range.
    EXPECT_EQ(cb.calls().size() > 1 ? cb.calls()[cb.calls().size() - 2] : "", c.result) << c.url;
  }
  OvHttp::getClient()->setDnsServers({});
  const auto recorded = svc->requests();
  // The unknown host must not reach the service, so one request is recorded for two transfers.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(recorded[0] == "127.0.0.1 https GET /echo" || recorded[0] == "127.0.0.2 https GET /echo") << recorded[0];
}

// A run of requests to one host asks the servers once, not once per request;
// a name the servers do not know is asked, and logged, every time.
TEST(OvCares, FoundAddressesAnswerLaterLookupsOfTheSameHost)
{
  const std::string dns = ov_dnsmasq_server();
  ASSERT_FALSE(dns.empty());
  const OvStringList first = OvCares::lookupCached("https://svc.lan.ovtest/a", {dns});
  ASSERT_EQ(normalised(first), (OvStringList{"svc.lan.ovtest:443:127.0.0.1,127.0.0.2"}));
  const int queries = ov_dnsmasq_queries("svc.lan.ovtest");
  // Without at least one counted query, the unchanged count checked below would prove nothing.
  EXPECT_GE(queries, 1);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(normalised(OvCares::lookupCached("https://svc.lan.ovtest/b", {dns})), normalised(first));
  // Scheme and port differ here, yet the query count must stay: the addresses are remembered by
  // host, and the port comes from each URL.
  EXPECT_EQ(normalised(OvCares::lookupCached("http://svc.lan.ovtest:8080/c", {dns})),
    (OvStringList{"svc.lan.ovtest:8080:127.0.0.1,127.0.0.2"}));
  EXPECT_EQ(ov_dnsmasq_queries("svc.lan.ovtest"), queries);

  LogCapture log;
  for (int i = 0; i < 2; i++)
    EXPECT_TRUE(OvCares::lookupCached("https://nothing.lan.ovtest/x", {dns}).empty());
  EXPECT_EQ(log.count("https://nothing.lan.ovtest/x: Domain name not found"), 2) << testing::PrintToString(log.lines());
}
