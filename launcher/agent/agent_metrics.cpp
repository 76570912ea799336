/*
 * Counts events at a statistics server through one client shared by the whole process. Sending a
 * metric first calls start, which looks up the host and starts the client on its first call and
 * afterwards only reports how that went; target metrics build their name and take the same path.
 */
#include "agent_metrics.h"

#include "agent_target.h"

#include <ov_hangable.h>
#include <statsd.h>
#include <util/kvl_log.h>

#include <mutex>
#include <stdarg.h>
#include <stdio.h>

namespace
{
constexpr uint32_t STATSD_LOOKUP_LIMIT_MS = 2000;

class AgentStatsdLogger final : public statsd::ILogger
{
public:
  void logError(const char *fmt, va_list args) override { log_line(fmt, args); }
  void logInfo(const char *fmt, va_list args) override { log_line(fmt, args); }

private:
  static void log_line(const char *fmt, va_list args)
  {
    char line[512];
    // Lines longer than 511 bytes are cut.
    vsnprintf(line, sizeof(line), fmt, args);
    logdbg("%s", line);
  }
};

std::string metric_text(const std::string &text)
{
  // Works byte by byte: "a:b" becomes "a_b", and a two-byte UTF-8 letter becomes two underscores.
  std::string out = text;
  for (char &c : out)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'))
      c = '_';
  return out;
}
} // namespace

std::string targetMetricName(const std::string &project, const std::string &tag, const char *event)
{
  std::string name = "target.";
  name.append(metric_text(project));
  if (!tag.empty())
    name.append("_").append(metric_text(tag));
  return name.append(".").append(event);
}

bool AgentMetrics::start()
{
  // One attempt per process: a client that could not start stays stopped.
  static std::once_flag started;
  static bool running = false;
  // Later callers wait here until the first attempt is over; a failed lookup also uses it up, and
  // the first caller's host and port count for the whole process.
  std::call_once(started, [this] {
    std::string address;
    if (!ov_resolve_host_timed(host.c_str(), address, "statistics host", STATSD_LOOKUP_LIMIT_MS))
      return;
    static AgentStatsdLogger logger;
    const char *const keys[] = {"production", "jnupdater", "linux64", nullptr};
    running = statsd::init(&logger, keys, address.c_str(), port);
  });
  return running;
}

void AgentMetrics::sendAppMetric(const char *name)
{
  if (start())
    statsd::counter(name, 1);
  logdbg("Sent metric \"%s\"", name);
}

void AgentMetrics::sendTargetMetric(const AgentTarget &target, const char *event)
{
  sendAppMetric(targetMetricName(target.project, target.tag, event).c_str());
}
