// brannoc_downloader: the launcher's self-updater, with the services it
// talks to as the build configured them.
#include "bootrel_app.h"

#include <ov_hangable.h>
#include <ov_text.h>

int main(int argc, char **argv)
{
  bootrel::BootrelBuild build;
  build.packageServerUrl = KV_BOOTREL_PACKAGE_SERVER_URL;
  build.packageServerIp = KV_BOOTREL_PACKAGE_SERVER_IP;
  for (const std::string &host : ov_split(KV_BOOTREL_MIRROR_HOSTS, ','))
    if (!host.empty())
      build.mirrorHosts.push_back(host);
  build.statsdHost = KV_BOOTREL_STATSD_HOST;
  build.eventLogHost = KV_BOOTREL_EVENT_LOG_HOST;
  const int code = bootrel::bootrel_main(argc, argv, build);
  // Workers of time-limited calls that still hang must not see the exit handlers.
  ov_hanging_threads_exit(code);
  return code;
}
