/*
 * Reports a run to two services: counters through statsd, and the log tail of a failed run through
 * the event log. The first counter starts the statsd client, tagged with a project taken from the
 * newest .ovp file or, without such files, from the archive's settings. statsStarted, guarded by
 * statsStart, records that the client runs, so shutdown_stats undoes only a start that succeeded.
 * The error event does not use that state.
 */
#include "bootrel_stats.h"

#include "bootrel_crash.h"

#include <eventLog.h>

#include <asyncHTTPClient.h>
#include <ioSys/kvl_dataBlock.h>
#include <osApiWrappers/kvl_sockets.h>
#include <ov_file.h>
#include <ov_log.h>
#include <startup/kvl_startup.h>
#include <statsd.h>
#include <util/kvl_log.h>

#include <json/value.h>
#include <zip.h>

#include <algorithm>
#include <mutex>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <vector>

namespace bootrel
{
namespace
{
class StatsLogger final : public statsd::ILogger
{
public:
  void logError(const char *fmt, va_list args) override { logLine(fmt, args); }
  void logInfo(const char *fmt, va_list args) override { logLine(fmt, args); }

private:
  static void logLine(const char *fmt, va_list args)
  {
    char line[1024];
    vsnprintf(line, sizeof(line), fmt, args);
    // Passed as an argument, not as the format, so a '%' in the text is not read again; text past
    // 1023 characters was cut above.
    ov_log("%s", line);
  }
};

StatsLogger statsLogger;
std::mutex statsStart;
bool statsStarted = false;

// The caller holds statsStart. Without reporting settings it returns before anything is started;
// after a failed init the client and the sockets are shut down again, so that a later call can
// begin anew.
bool startStats()
{
  const Settings *s = reporting_settings();
  if (!s || !s->build)
    return false;
  const std::string project = detect_stats_project_from_ovp(s->launcherFolder);
  os_sockets_init();
  const char *const prefix[] = {"production", "bootrel", get_platform_string_id(), nullptr};
  if (!statsd::init(&statsLogger, prefix, s->build->statsdHost.c_str(), s->build->statsdPort, "production",
        "production", "bootrel", get_platform_string_id(), project.c_str(), "host_client"))
  {
    statsd::shutdown();
    os_sockets_shutdown();
    return false;
  }
  return true;
}

// The entry's bytes, or false.
bool readEntry(zip_t *archive, zip_uint64_t index, zip_uint64_t size, std::string &bytes)
{
  zip_file_t *entry = zip_fopen_index(archive, index, 0);
  if (!entry)
    return false;
  bytes.assign(size_t(size), '\0');
  const zip_int64_t got = zip_fread(entry, bytes.data(), size);
  zip_fclose(entry);
  // A short read, or -1 for an error, differs from the expected size and fails the entry.
  return got == zip_int64_t(size);
}

bool endsWithOld(const std::string &name)
{
  // A name that is nothing but "_old" is kept, since cutting it would leave an empty name.
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, "_old") == 0;
}
} // namespace

void send_stat_counter(const char *name, long value)
{
  {
    std::lock_guard<std::mutex> guard(statsStart);
    if (!statsStarted && !(statsStarted = startStats()))
    {
      logdbg("Failed to initialize statsd sender");
      return;
    }
  }
  logdbg("Sending statsd counter. Name: %s; Value: %ld", name, value);
  statsd::counter(name, value, statsd::MetricTag{});
}

void shutdown_stats()
{
  std::lock_guard<std::mutex> guard(statsStart);
  if (!statsStarted)
    return;
  statsd::shutdown();
  os_sockets_shutdown();
  // Lets a later counter start the client again.
  statsStarted = false;
}

std::string detect_stats_project_from_ovp(const OvPath &folder)
{
  const OvPathSet found = ov_find_files(folder, "*.ovp", false);
  if (found.empty())
    return detect_stats_project(folder);
  // The order of the folder's names without regard to case decides ties.
  std::vector<OvPath> ordered(found.begin(), found.end());
  std::stable_sort(ordered.begin(), ordered.end(), ov_path_iless);
  std::string name = "unknown";
  int64_t newest = 0;
  for (const OvPath &ovp : ordered)
  {
    const int64_t mtime = ov_file_mtime(ovp);
    // Only a strictly newer file wins, so equal times keep the first in sorted order: with a.ovp
    // at 100, B.ovp at 200 and c.ovp at 200 the name is B. If no file has a positive time, the
    // name stays "unknown" and the archive is not tried.
    if (mtime <= 0 || mtime <= newest)
      continue;
    newest = mtime;
    name = ov_path_strip_extension(ov_path_file_name(ovp.text()).text()).text();
  }
  if (endsWithOld(name))
    name.resize(name.size() - 4);
  logdbg("Statsd project from .ovp name: %s", name.c_str());
  return name;
}

std::string detect_stats_project(const OvPath &folder)
{
  std::string name = "unknown";
  const OvPath archivePath(folder, "launcherr.dat");
  int error = 0;
  zip_t *archive = ov_file_exists(archivePath) ? zip_open(archivePath.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error)
                                               : nullptr;
  if (archive)
  {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; i++)
    {
      zip_stat_t st;
      zip_stat_init(&st);
      // The comparison is with the whole stored name, so a settings.blk in a subfolder of the
      // archive does not match.
      if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
          !(st.valid & ZIP_STAT_SIZE) || st.size == 0 || strcasecmp(st.name, "settings.blk") != 0)
        continue;
      std::string text;
      DataBlock settings;
      // The name found so far is the default, so an entry without "statProject" keeps it, and of
      // several matching entries the last one that has it decides.
      if (readEntry(archive, zip_uint64_t(i), st.size, text) &&
          settings.loadText(text.c_str(), int(text.size()), "settings.blk"))
        name = settings.getStr("statProject", name.c_str());
    }
    zip_close(archive);
  }
  logdbg("Statsd project from %s: %s", "launcherr.dat", name.c_str());
  return name;
}

void send_bootrel_error_event(const Settings &s, const char *failure)
{
  event_log::InitParams params;
  params.host = s.build->eventLogHost.c_str();
  params.httpPort = s.build->eventLogHttpPort;
  params.udpPort = s.build->eventLogUdpPort;
  params.user_agent = BOOTREL_PRODUCT;
  params.origin = BOOTREL_PRODUCT;
  params.useHttps = true;
  params.asyncResolve = false;
  httprequests::InitAsyncParams http;
  http.userAgent = BOOTREL_PRODUCT;
  http.caBundle = s.build->eventLogCaBundle.empty() ? nullptr : s.build->eventLogCaBundle.c_str();
  http.useThread = true;
  httprequests::init_async(http);
  if (!event_log::init(params) || !event_log::is_inited())
  {
    logdbg("Couldn't initialize event log. The error log will not be sent.");
    return;
  }
  const char *platform = get_platform_string_id();
  logdbg("Sending event log, platform: %s, version: %s, error: %s", platform, BOOTREL_VERSION, failure);
  // One zero byte beyond what is read ends the text for strlen.
  std::vector<char> tail(ERROR_REPORT_TAIL_BYTES + 1, '\0');
  read_log_tail(tail.data(), ERROR_REPORT_TAIL_BYTES);
  Json::Value meta(Json::objectValue);
  meta["platform"] = platform;
  meta["version"] = BOOTREL_VERSION;
  meta["error"] = failure;
  event_log::send_http("bootrel", tail.data(), strlen(tail.data()), &meta);
  // The wait comes before the shutdown because the report may still be on its way.
  event_log::http::wait_for_posts(ERROR_REPORT_WAIT_MS);
  logdbg("Done waiting for event log to be sent.");
  event_log::shutdown();
}
} // namespace bootrel
