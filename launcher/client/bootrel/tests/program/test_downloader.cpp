// brannoc_downloader as the tests run it: the same program with the
// services, the main loop's turn and its limits from the environment, and a
// deployment observer that the environment drives (BOOTREL_TEST_MIRROR_HOSTS,
// ','-separated, are the hosts the folder's ca-bundle.crt is used for):
//   BOOTREL_TEST_KILL_AFTER=step[:n]  kill -9 right after the n-th such step (default 1)
//   BOOTREL_TEST_FAIL_AT=step[:n]     the n-th such step fails as its system call would
//   BOOTREL_TEST_STEP_LOG=file        every step done is appended as "step n"
//   BOOTREL_TEST_HANG_AT_TURN=n       the main loop hangs at its n-th turn (for the watchdog)
// Children (the fresh post-install instance) inherit all of it.
#include <bootrel_app.h>

#include <ov_hangable.h>
#include <ov_text.h>

#include <signal.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace
{
std::string env(const char *name, const char *def = "")
{
  const char *value = getenv(name);
  return value ? value : def;
}

uint32_t envNumber(const char *name, uint32_t def)
{
  const std::string value = env(name);
  return value.empty() ? def : uint32_t(strtoul(value.c_str(), nullptr, 10));
}

struct StepSpec
{
  std::string step;
  unsigned count = 0; // 0: none
};

StepSpec stepSpec(const char *name)
{
  StepSpec spec;
  const std::string value = env(name);
  if (value.empty())
    return spec;
  const size_t colon = value.find(':');
  spec.step = value.substr(0, colon);
  spec.count = colon == std::string::npos ? 1 : unsigned(strtoul(value.c_str() + colon + 1, nullptr, 10));
  return spec;
}

class EnvironmentObserver final : public bootrel::IDeployObserver
{
public:
  bool beforeStep(const char *step, unsigned count) override { return !(fail.count == count && fail.step == step); }
  void afterStep(const char *step, unsigned count) override
  {
    if (!log.empty())
      if (FILE *f = fopen(log.c_str(), "a"))
      {
        fprintf(f, "%s %u\n", step, count);
        fclose(f);
      }
    if (kill.count == count && kill.step == step)
      raise(SIGKILL);
  }

  StepSpec kill = stepSpec("BOOTREL_TEST_KILL_AFTER"), fail = stepSpec("BOOTREL_TEST_FAIL_AT");
  std::string log = env("BOOTREL_TEST_STEP_LOG");
};
void hangAtTurn()
{
  static const uint32_t hangAt = envNumber("BOOTREL_TEST_HANG_AT_TURN", 0);
  static uint32_t turns = 0;
  if (hangAt && ++turns >= hangAt)
    for (;;)
      pause();
}
} // namespace

int main(int argc, char **argv)
{
  static EnvironmentObserver observer;
  bootrel::BootrelBuild build;
  build.packageServerUrl = env("BOOTREL_TEST_PACKAGE_SERVER_URL", "https://ovpmaster.ovservice.invalid");
  build.packageServerIp = env("BOOTREL_TEST_PACKAGE_SERVER_IP");
  for (const std::string &host : ov_split(env("BOOTREL_TEST_MIRROR_HOSTS", "ovpmaster.ovservice.invalid"), ','))
    build.mirrorHosts.push_back(host);
  build.statsdHost = env("BOOTREL_TEST_STATSD_HOST", "statsd.ovservice.invalid");
  build.statsdPort = int(envNumber("BOOTREL_TEST_STATSD_PORT", 20011));
  build.eventLogHost = env("BOOTREL_TEST_EVENT_LOG_HOST", "events.ovservice.invalid");
  build.eventLogHttpPort = uint16_t(envNumber("BOOTREL_TEST_EVENT_LOG_HTTP_PORT", 0));
  build.eventLogUdpPort = uint16_t(envNumber("BOOTREL_TEST_EVENT_LOG_UDP_PORT", 20020));
  build.eventLogCaBundle = env("BOOTREL_TEST_EVENT_LOG_CA");
  build.turnMs = envNumber("BOOTREL_TEST_TURN_MS", build.turnMs);
  build.overallLimitMs = envNumber("BOOTREL_TEST_OVERALL_LIMIT_MS", build.overallLimitMs);
  build.launcherQuitLimitMs = envNumber("BOOTREL_TEST_QUIT_LIMIT_MS", build.launcherQuitLimitMs);
  build.deployLockWaitMs = envNumber("BOOTREL_TEST_LOCK_WAIT_MS", build.deployLockWaitMs);
  build.watchdogSeconds = envNumber("BOOTREL_TEST_WATCHDOG_SECONDS", build.watchdogSeconds);
  build.deployObserver = &observer;
  build.turnHook = hangAtTurn;
  const int code = bootrel::bootrel_main(argc, argv, build);
  ov_hanging_threads_exit(code);
  return code;
}
