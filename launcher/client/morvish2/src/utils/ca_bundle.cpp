/*
 * Tells the HTTP client which hosts use the launcher's CA bundle. A list of hosts is set directly.
 * A URL is reduced to its lower-case host, which a locked, process-wide set lets through once
 * before it takes the same way.
 */
#include "ca_bundle.h"

#include <ov_file.h>
#include <ov_http.h>
#include <ov_url.h>
#include <util/kvl_log.h>

#include <algorithm>
#include <ctype.h>
#include <mutex>
#include <set>
#include <strings.h>

namespace
{
// The download service's package-distribution hosts.
const char *const PACKAGE_HOSTS[] = {"pkg1.brannoc.com", "pkg2.brannoc.com", "pkg3.brannoc.com", "pkg4.brannoc.com"};
} // namespace

bool find_ca_bundle(const char *const *hosts, size_t count, const char *ca_file)
{
  const char *path = ca_file ? ca_file : CA_BUNDLE_FILE;
  if (!ov_file_exists(OvPath(path)))
  {
    logdbg("CA file %s doesn't exist", path);
    return false;
  }
  // A count passed along with null is ignored.
  if (!hosts)
  {
    hosts = PACKAGE_HOSTS;
    count = sizeof(PACKAGE_HOSTS) / sizeof(PACKAGE_HOSTS[0]);
  }
  for (size_t i = 0; i < count; i++)
    OvHttp::getClient()->setCaBundle(hosts[i], path);
  return true;
}

void prepare_https_ca(const char *url, const char *ca_file)
{
  if (!url || strncasecmp(url, "https://", 8) != 0)
    return;
  std::string host = ov_url_host(url);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(tolower(c)); });
  static std::mutex lock;
  static std::set<std::string> prepared;
  {
    std::lock_guard<std::mutex> g(lock);
    // insert().second is false for a host already known. A URL without a host ends here too.
    if (host.empty() || !prepared.insert(host).second)
      return;
  }
  const char *hosts[] = {host.c_str()};
  find_ca_bundle(hosts, 1, ca_file);
}
