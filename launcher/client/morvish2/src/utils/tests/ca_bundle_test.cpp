/*
 * Checks which CA files the HTTP client holds after calls with a missing bundle, a present one and
 * URLs of several forms. The tests share one client, so they use made-up host names and the first
 * clears its entries again. The bundles are empty files, as only their existence matters here.
 */
#include "ca_bundle.h"
#include "launcher_run.h"
#include "log_file.h"

#include <ov_http.h>

#include <gtest/gtest.h>

TEST(CaBundle, AMissingFileChangesNoHostAndAPresentOneServesTheNamedHosts)
{
  OvHttp::Client *client = OvHttp::getClient();
  const std::string bundle = "/tmp/launcher_ca_" + std::to_string(getpid()) + ".crt";
  const char *const hosts[] = {"a.ovtest", "b.ovtest"};
  TestLogFile::instance().mark();
  EXPECT_FALSE(find_ca_bundle(hosts, 2, bundle.c_str()));
  EXPECT_EQ(TestLogFile::instance().count("CA file " + bundle + " doesn't exist"), 1);
  EXPECT_EQ(client->settings().caBundles.count("a.ovtest"), 0u);

  write_text(bundle, "");
  EXPECT_TRUE(find_ca_bundle(hosts, 2, bundle.c_str()));
  EXPECT_TRUE(find_ca_bundle(hosts, 0, bundle.c_str())) << "no hosts, nothing to set";
  std::map<std::string, std::string> set = client->settings().caBundles;
  EXPECT_EQ(set["a.ovtest"], bundle);
  EXPECT_EQ(set["b.ovtest"], bundle);
  // The built-in list: the download service's package hosts.
  const size_t before = client->settings().caBundles.size();
  EXPECT_TRUE(find_ca_bundle(nullptr, 0, bundle.c_str()));
  // Grows by four because none of the four built-in hosts was set before.
  EXPECT_EQ(client->settings().caBundles.size(), before + 4);
  for (const auto &[host, path] : client->settings().caBundles)
    client->setCaBundle(host, "");
  unlink(bundle.c_str());
}

TEST(CaBundle, AnHttpsUrlGetsTheBundleForItsHostOnce)
{
  OvHttp::Client *client = OvHttp::getClient();
  const std::string bundle = "/tmp/launcher_ca_once_" + std::to_string(getpid()) + ".crt";
  write_text(bundle, "");
  prepare_https_ca("http://plain.ovtest/x.png", bundle.c_str());
  // Upper-case scheme, mixed-case host and a port: the entry must still be plain pages.ovtest.
  prepare_https_ca("HTTPS://Pages.ovtest:8443/a.png", bundle.c_str());
  std::map<std::string, std::string> set = client->settings().caBundles;
  EXPECT_EQ(set.count("plain.ovtest"), 0u);
  EXPECT_EQ(set["pages.ovtest"], bundle);
  // Known once: a later resource of the host leaves the client's settings alone.
  client->setCaBundle("pages.ovtest", "");
  // The entry was removed just above, so setting it again would show.
  prepare_https_ca("https://pages.ovtest/b.png", bundle.c_str());
  EXPECT_EQ(client->settings().caBundles.count("pages.ovtest"), 0u);
  unlink(bundle.c_str());
}
