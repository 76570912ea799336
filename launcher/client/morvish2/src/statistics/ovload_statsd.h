// The launcher's one statistics sender: the engine's statsd client with the
// launcher's tags, handed to the download engine as its statistics sink and
// used by the launcher for its own counters. Every metric it sends is also
// one "Stat ..." line of the online library's log.
//
// Besides the logger it owns, the only state is the connected flag, which
// init and shutdown change on the main thread while no download engine
// thread runs; the three metric slots may be called from any thread (the
// statsd client sends without a lock).
#pragma once

#include <ovload/ovd_interfaces.h>
#include <statsd.h>

#include <atomic>
#include <memory>
#include <stdint.h>
#include <string>

// The maker's statistics server unless settings.blk names another.
constexpr const char *LAUNCHER_STATS_HOST = "stats.ovservice.invalid";
constexpr int LAUNCHER_STATS_PORT = 20011;
// A dead resolver would hold the start-up for one time-out per try; past
// this the launcher starts without statistics.
constexpr uint32_t STATS_HOST_LOOKUP_LIMIT_MS = 2000;

class OvloadStatsd final : public IOvmira2DownloaderStats
{
public:
  class StatsLogger final : public statsd::ILogger
  {
  public:
    void logError(const char *fmt, va_list args) override;
    void logInfo(const char *fmt, va_list args) override;
  };

  // True at once when already connected (the first tags stay). The host is
  // looked up within STATS_HOST_LOOKUP_LIMIT_MS; false when that fails or
  // the client does not start, and every later metric is dropped. Main thread.
  bool init(const char *application, const char *project, const char *host = LAUNCHER_STATS_HOST,
    int port = LAUNCHER_STATS_PORT);
  // Main thread, after the download engine has stopped.
  void shutdown();
  bool isConnected() const { return connected; }

  // `tags` holds `tag_count` key and value pairs; null sends the metric
  // without tags. Nothing happens while not connected.
  void count(const char *name, int32_t value, const char *const *tags, int32_t tag_count) override;
  void gauge(const char *name, int32_t value, const char *const *tags, int32_t tag_count) override;
  void timing(const char *name, float value, const char *const *tags, int32_t tag_count) override;

  // The crash path's "crash" counter: async-signal-safe, so it sends only
  // over a connection made before, writes no log line (a failed send is a
  // raw record of the engine's log), takes no lock and allocates or frees
  // nothing; the sender counts as disconnected after it.
  void countCrash();

private:
  std::atomic<bool> connected{false};
  std::unique_ptr<StatsLogger> logger;
};

// The launcher's instance.
OvloadStatsd &launcher_statsd();

// The project the statistics are tagged with: the setting's own text, or
// "unknown" when it is empty or one character long.
const char *launcher_stats_project(const std::string &setting);
