/*
 * Checks that find_ca_bundle leaves the shared HTTP client alone when the bundle file is missing,
 * and otherwise maps each given host, or a built-in list, to that file.
 */
#include "../ca_bundle.h"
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

  // An empty file is enough: the lookup depends on the file being there, not on certificates in
  // it.
  write_text(bundle, "");
  EXPECT_TRUE(find_ca_bundle(hosts, 2, bundle.c_str()));
  EXPECT_TRUE(find_ca_bundle(hosts, 0, bundle.c_str())) << "no hosts, nothing to set";
  // A copy, so that operator[] below can't add hosts to the client's own map.
  std::map<std::string, std::string> set = client->settings().caBundles;
  EXPECT_EQ(set["a.ovtest"], bundle);
  EXPECT_EQ(set["b.ovtest"], bundle);
  // The built-in list: the download service's package hosts.
  const size_t before = client->settings().caBundles.size();
  // A null list selects the built-in hosts, unlike the zero count above.
  EXPECT_TRUE(find_ca_bundle(nullptr, 0, bundle.c_str()));
  EXPECT_EQ(client->settings().caBundles.size(), before + 4);
  for (const auto &[host, path] : client->settings().caBundles)
    client->setCaBundle(host, "");
  unlink(bundle.c_str());
}
