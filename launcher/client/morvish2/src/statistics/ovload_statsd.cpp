// The statsd client resolves its server itself, without a time limit; the
// sender looks the host up first in a time-limited call and gives the client
// the numeric address, so that a dead resolver cannot hold the start-up.
#include "ovload_statsd.h"

#include <ov_hangable.h>
#include <ov_log.h>

#include <stdio.h>
#include <vector>

namespace
{
// A null string is undefined for both "%s" and std::string's +=, so the log text uses "" instead;
// the client still gets the tag pointers as they came.
const char *text_or_empty(const char *s) { return s ? s : ""; }

// Sends through the statsd call the tag form asks for and logs the line;
// `value` is the number as the log shows it.
template <class V>
void send_and_log(const char *name, V value, const char *value_text, const char *const *tags, int32_t tag_count,
  void (*one_tag)(const char *, V, const statsd::MetricTag &),
  void (*tag_array)(const char *, V, const statsd::MetricTag *, size_t))
{
  // The null test comes before any look at the count, so a null array with a count of 2 goes out
  // untagged and is never indexed.
  if (!tags)
  {
    one_tag(name, value, statsd::MetricTag{});
    ov_log("Stat %s=%s", name, value_text);
    return;
  }
  if (tag_count == 1)
  {
    one_tag(name, value, statsd::MetricTag{tags[0], tags[1]});
    ov_log("Stat %s=%s, %s=%s", name, value_text, text_or_empty(tags[0]), text_or_empty(tags[1]));
    return;
  }
  // A negative count becomes 0; cast directly to size_t it would turn into a huge vector size.
  const size_t count = tag_count > 0 ? size_t(tag_count) : 0;
  std::vector<statsd::MetricTag> copies(count);
  std::string joined;
  joined.reserve(256);
  for (size_t i = 0; i < count; i++)
  {
    // Pair i sits at 2 * i and 2 * i + 1, so i = 1 reads tags[2] and tags[3]; the array must hold
    // twice tag_count strings.
    copies[i] = statsd::MetricTag{tags[2 * i], tags[2 * i + 1]};
    joined += i ? ", " : "";
    joined += text_or_empty(tags[2 * i]);
    joined += '=';
    joined += text_or_empty(tags[2 * i + 1]);
  }
  tag_array(name, value, copies.data(), count);
  ov_log("Stat %s=%s, %s", name, value_text, joined.c_str());
}
} // namespace

void OvloadStatsd::StatsLogger::logError(const char *fmt, va_list args) { ov_log_line(fmt, args); }
void OvloadStatsd::StatsLogger::logInfo(const char *fmt, va_list args) { ov_log_line(fmt, args); }

bool OvloadStatsd::init(const char *application, const char *project, const char *host, int port)
{
  if (connected)
    return true;
  std::string address;
  if (!ov_resolve_host_timed(host, address, "statistics host", STATS_HOST_LOOKUP_LIMIT_MS))
    return false;
  // The client gets a raw pointer to the logger, so the logger is a member that exists before the
  // client starts and outlives it.
  logger = std::make_unique<StatsLogger>();
  const char *const prefixKeys[] = {"production", application, "win32", nullptr};
  connected = statsd::init(logger.get(), prefixKeys, address.c_str(), port, "production", "production", application,
    "win32", project, "host_client");
  return connected;
}

void OvloadStatsd::shutdown()
{
  // countCrash has already cleared the flag, so a shutdown after it returns here and leaves client
  // and logger alone.
  if (!connected)
    return;
  statsd::shutdown();
  logger.reset();
  connected = false;
}

void OvloadStatsd::count(const char *name, int32_t value, const char *const *tags, int32_t tag_count)
{
  if (!connected)
    return;
  // The longest text is "-2147483648", 11 characters and the terminator, so 16 bytes are enough.
  char text[16];
  snprintf(text, sizeof(text), "%d", int(value));
  // The explicit `long` fixes the callback types, which pick the one-tag and the array overload of
  // the same function name.
  send_and_log<long>(name, value, text, tags, tag_count, statsd::counter, statsd::counter);
}

void OvloadStatsd::gauge(const char *name, int32_t value, const char *const *tags, int32_t tag_count)
{
  if (!connected)
    return;
  char text[16];
  snprintf(text, sizeof(text), "%d", int(value));
  // The value goes out as an increment: 512 is sent as "+512", while the log line shows plain 512.
  send_and_log<long>(name, value, text, tags, tag_count, statsd::gauge_add, statsd::gauge_add);
}

void OvloadStatsd::timing(const char *name, float value, const char *const *tags, int32_t tag_count)
{
  if (!connected)
    return;
  char text[32];
  snprintf(text, sizeof(text), "%g", double(value));
  send_and_log<float>(name, value, text, tags, tag_count, statsd::profile, statsd::profile);
}

void OvloadStatsd::countCrash()
{
  // The exchange lets one caller through even if several threads crash together, and it clears the
  // flag before the send.
  if (connected.exchange(false))
    statsd::signal_safe_counter("crash");
}

OvloadStatsd &launcher_statsd()
{
  static OvloadStatsd instance;
  return instance;
}

const char *launcher_stats_project(const std::string &setting)
{
  // The result may point into `setting`, so it is valid only while that string lives unchanged.
  return setting.size() > 1 ? setting.c_str() : "unknown";
}
