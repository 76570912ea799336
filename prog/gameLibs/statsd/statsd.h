// A process-wide statsd client: one text line per UDP datagram to one server.
//
// Tagged format (started with env): "<metric>,env=..,circuit=..,
// application=..,project=..[,platform=..][,host=..][,k=v..]:<value>|<type>".
// Legacy format (started without env): "<prefix><metric>:<value>|<type>",
// where the prefix is the joined prefix keys and per-call tags are dropped.
//
// Sending takes no lock and allocates nothing: once started, any thread may
// send. init and shutdown must not run while other threads send. Failures
// are logged through the logger and the metric is dropped.
#pragma once

#include <stdarg.h>
#include <stddef.h>

namespace statsd
{
class ILogger
{
public:
  virtual void logError(const char *fmt, va_list args) = 0;
  virtual void logInfo(const char *fmt, va_list args) = 0;

protected:
  ~ILogger() = default;
};

// A pair whose key or value is null or empty is left out of the line.
// ',', '=', ':', '|' and line ends in keys and values, in metric names and
// in prefix keys are sent as '_', so that no text can forge another tag or
// another metric.
struct MetricTag
{
  const char *key = nullptr;
  const char *value = nullptr;
};

// prefix_keys: null-terminated array, joined as "key." each. The client does
// not own the logger. A null env starts the legacy format. The port given
// here replaces any port in the server text.
bool init(ILogger *logger, const char *const *prefix_keys, const char *server, int port, const char *env = nullptr,
  const char *circuit = nullptr, const char *application = nullptr, const char *platform = nullptr,
  const char *project = nullptr, const char *host = nullptr);
void shutdown();

// The one-tag forms send the legacy line (without the tag) when the client
// runs in the legacy format; the tag-array forms need the tagged format.
void counter(const char *metric, long value = 1, const MetricTag &tag = {});
void counter(const char *metric, long value, const MetricTag *tags, size_t count);
void gauge_add(const char *metric, long value, const MetricTag &tag = {});
void gauge_add(const char *metric, long value, const MetricTag *tags, size_t count);
void gauge_sub(const char *metric, long value, const MetricTag &tag = {});
void gauge_sub(const char *metric, long value, const MetricTag *tags, size_t count);
void gauge(const char *metric, long value, const MetricTag &tag = {});
void gauge(const char *metric, long value, const MetricTag *tags, size_t count);
void histogram(const char *metric, long value, const MetricTag &tag = {});
void histogram(const char *metric, long value, const MetricTag *tags, size_t count);
void profile(const char *metric, float ms, const MetricTag &tag = {});
void profile(const char *metric, float ms, const MetricTag *tags, size_t count);

// For a crash handler: counts `metric` once, in the format the client runs,
// with one send(2) over the socket init connected. Async-signal-safe: it
// takes no lock, allocates nothing, keeps errno and never calls the logger;
// a failed send is appended to the engine's main log file as a raw record.
// Nothing is sent before init or after shutdown.
void signal_safe_counter(const char *metric);
} // namespace statsd
