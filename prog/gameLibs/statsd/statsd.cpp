// The client's state is process-wide and unguarded: init and shutdown run
// alone, senders only read it. A line is built in a fixed stack buffer and
// leaves with one send on a connected, non-blocking UDP socket.
#include "statsd.h"

#include <osApiWrappers/kvl_sockets.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_signalSafeText.h>
#include <util/kvl_string.h>

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace statsd
{
namespace
{
// Line::text refuses a byte once len + 1 reaches this size, so the longest line that can be sent
// is 995 bytes.
constexpr size_t LINE_SIZE = 996;   // fits one datagram on any common path MTU
// Covers the dots and the terminator too, so a joined prefix has at most 255 characters.
constexpr size_t PREFIX_SIZE = 256;

// The values index KINDS, so a new kind needs its row there at the same position. The three gauge
// kinds share type "g" and differ only in the sign written before the number.
enum MetricKind
{
  KIND_COUNTER,
  KIND_TIMING,
  KIND_GAUGE,
  KIND_HISTOGRAM,
  KIND_GAUGE_INCREMENT,
  KIND_GAUGE_DECREMENT,
  KIND_COUNT
};
const struct
{
  const char *type, *valuePrefix;
} KINDS[KIND_COUNT] = {{"c", ""}, {"ms", ""}, {"g", ""}, {"h", ""}, {"g", "+"}, {"g", "-"}};

ILogger *logger = nullptr;
// A negative handle means the socket is not open; senders test it before they use the socket.
OsSocket stats_sock(OS_SOCKET_AF_INET, OS_SOCKET_TYPE_DGRAM, false);
bool started = false;
String prefix;
// set_prefix clears this for a prefix that is too long. Nothing sets it again, neither shutdown
// nor a new init.
bool enabled = true;
// Chosen by the last init that got as far as connecting; shutdown leaves it unchanged.
bool tagged = false;
String env, circuit, application, platform, project, host;

// Closes the socket at process exit if shutdown was not called. The object is defined after
// stats_sock in the same file, so it is destroyed first, while stats_sock is still alive.
struct SocketCloser
{
  ~SocketCloser() { os_socket_close(stats_sock); }
} close_at_exit;

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
void log_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char *fmt, ...)
{
  // Null until the first init. shutdown does not reset it, so a send after shutdown can still log
  // here, and the logger has to outlive such calls.
  if (!logger)
    return;
  va_list ap;
  va_start(ap, fmt);
  logger->logError(fmt, ap);
  va_end(ap);
}

void log_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char *fmt, ...)
{
  if (!logger)
    return;
  va_list ap;
  va_start(ap, fmt);
  logger->logInfo(fmt, ap);
  va_end(ap);
}

const char *socket_error_text(int code, char *buf, size_t size) { return os_socket_error_str(code, buf, size); }

bool is_separator(char c) { return c == ',' || c == '=' || c == ':' || c == '|' || c == '\n' || c == '\r'; }

// A line under construction; `fits` turns false for good at the first
// piece that does not fit.
struct Line
{
  char buf[LINE_SIZE];
  size_t len = 0;
  bool fits = true;

  // A null s adds nothing. With tag_text, a separator becomes one '_', so the length stays the
  // same. The first byte that does not fit ends the copy, and later pieces are skipped because
  // fits is tested first. A line with fits false is therefore cut short and must not be sent. buf
  // gets no terminator; only len marks its end.
  void text(const char *s, bool tag_text)
  {
    for (; s && *s && fits; s++)
    {
      if (len + 1 >= LINE_SIZE)
        fits = false;
      else
        buf[len++] = tag_text && is_separator(*s) ? '_' : *s;
    }
  }
  void raw(const char *s) { text(s, false); }
  void name(const char *s) { text(s, true); }
  void tag(const char *key, const char *value)
  {
    raw(",");
    text(key, true);
    raw("=");
    text(value, true);
  }
};

bool usable(const MetricTag &t) { return t.key && *t.key && t.value && *t.value; }

// Has to run right after the send, before another socket call replaces the last error. A full send
// buffer drops the metric silently; other failures are logged as info, not as errors.
void report_send_error(const char *sender, int rc)
{
  if (rc >= 0)
    return;
  int err = os_socket_last_error();
  if (err == OS_SOCKET_ERR_WOULD_BLOCK)
    return;
  char text[256];
  log_info("%s: failed to send batch to statsd: %s", sender, socket_error_text(err, text, sizeof(text)));
}

// The tagged line of one metric; `value` is the already formatted number.
// False when the fixed tags alone do not fit, which init never lets happen.
bool tagged_line(Line &line, const char *metric, const char *type, const char *value_prefix, const MetricTag *tags,
  size_t count, const char *value)
{
  line.name(metric);
  line.tag("env", env.c_str());
  line.tag("circuit", circuit.c_str());
  line.tag("application", application.c_str());
  line.tag("project", project.c_str());
  // The result covers the name and the four tags above, which are written even when empty, as in
  // "circuit=". True does not mean that the whole line fits: the pieces below can still overflow
  // it, so senders test line.fits as well.
  if (!line.fits)
    return false;
  if (!platform.empty())
    line.tag("platform", platform.c_str());
  if (!host.empty())
    line.tag("host", host.c_str());
  for (size_t i = 0; i < count; i++)
    if (usable(tags[i]))
      line.tag(tags[i].key, tags[i].value);
  line.raw(":");
  line.raw(value_prefix);
  line.raw(value);
  line.raw("|");
  line.raw(type);
  return true;
}

// The prefix was escaped when it was set; the metric name is escaped here,
// so that neither can forge another metric.
void legacy_line(Line &line, const char *metric, const char *type, const char *val_pref, const char *value)
{
  line.raw(prefix.c_str());
  line.name(metric);
  line.raw(":");
  line.raw(val_pref);
  line.raw(value);
  line.raw("|");
  line.raw(type);
}

// Sends one metric in the tagged format. The checks run in order: a switched-off client returns
// silently, then a closed socket and the legacy format each log an error. The overloads below only
// turn the number into text and end up here.
void send_internal(const char *metric, int kind, const MetricTag *tags, size_t count, const char *value)
{
  if (!enabled)
    return;
  if (stats_sock.handle < 0)
  {
    log_error("%s: uninitialized socket, init_statsd isn't called yet?", "statsd::send_internal");
    return;
  }
  if (!tagged)
  {
    log_error("[STATSD] Tags array support only with new metric format, metric=%s", metric);
    return;
  }
  const char *type = "", *value_prefix = "";
  if (kind >= 0 && kind < KIND_COUNT)
  {
    type = KINDS[kind].type;
    value_prefix = KINDS[kind].valuePrefix;
  }
  else
    KVL_ASSERT(0);

  Line line;
  const bool head_fits = tagged_line(line, metric, type, value_prefix, tags, count, value);
  KVL_ASSERTF(head_fits, "send_internal: should never happens, something went wrong");
  if (!head_fits)
    return;
  // The head fitted, so the caller's tags, platform, host or the value made the line too long. The
  // metric is dropped whole, since a cut line could lose its value or type.
  if (!line.fits)
  {
    log_error("%s: Metric too long for batch, skipping: %s", "statsd::send_internal", metric);
    return;
  }
  report_send_error("statsd::send_internal", os_socket_send(stats_sock, line.buf, line.len, 0));
}

void send_internal(const char *metric, int kind, const MetricTag *tags, size_t count, long value)
{
  // A 64-bit long needs at most 20 characters with its sign, plus the terminator.
  char v[32];
  snprintf(v, sizeof(v), "%ld", value);
  send_internal(metric, kind, tags, count, v);
}

void send_internal(const char *metric, int kind, const MetricTag *tags, size_t count, double value)
{
  // Even the largest double fits: a sign, 309 digits, the point and six decimals make 317
  // characters, plus the terminator.
  char v[352]; // "%f" of the largest float
  snprintf(v, sizeof(v), "%f", value);
  send_internal(metric, kind, tags, count, v);
}

// Checks made before a legacy line is formatted. An empty prefix stops the send without a log:
// that is the state after an init without keys, and also after shutdown, which clears the prefix.
bool legacy_ready(const char *metric, const char *type, const char *val_pref)
{
  KVL_ASSERT(metric && *metric);
  KVL_ASSERT(type && *type);
  KVL_ASSERT(val_pref);
  if (prefix.empty() || !enabled)
    return false;
  if (stats_sock.handle < 0)
  {
    log_error("%s: uninitialized socket, init_statsd isn't called yet?", "statsd::statsd_send");
    return false;
  }
  return true;
}

// int_value serves only the error message; the line itself carries the text in value. A double
// arrives here cut to a whole number, so 12.5 would be logged as 12.
void send_legacy(const char *metric, const char *type, const char *val_pref, const char *value, long int_value)
{
  Line line;
  legacy_line(line, metric, type, val_pref, value);
  if (!line.fits)
  {
    log_error("%s: failed to format string data for statsd (tag: '%s', metric: '%s', val_pref: '%s', value: %ld, type: '%s'",
      "statsd::statsd_send", prefix.c_str(), metric, val_pref, int_value, type);
    return;
  }
  report_send_error("statsd::statsd_send", os_socket_send(stats_sock, line.buf, line.len, 0));
}

void statsd_send(const char *metric, const char *type, const char *val_pref, long value)
{
  if (!legacy_ready(metric, type, val_pref))
    return;
  char v[32];
  snprintf(v, sizeof(v), "%ld", value);
  send_legacy(metric, type, val_pref, v, value);
}

void statsd_send(const char *metric, const char *type, const char *val_pref, double value)
{
  if (!legacy_ready(metric, type, val_pref))
    return;
  // The longest results look like "-1.23457e-308", 13 characters. The two formats print the same
  // double differently: 12.5 is "12.5" here but "12.500000" in a tagged line.
  char v[32]; // "%g" has at most six significant digits
  snprintf(v, sizeof(v), "%g", value);
  send_legacy(metric, type, val_pref, v, long(value));
}

// Picks the format at run time, while V (long or double) picks the overload. The single tag is
// passed on as an array of one; a default tag has null members and is filtered out by usable.
// KINDS is indexed without a range check, so kind must be a real MetricKind.
template <class V>
void send_one(const char *metric, int kind, const MetricTag &tag, V value)
{
  if (tagged)
    send_internal(metric, kind, &tag, 1, value);
  else
    statsd_send(metric, KINDS[kind].type, KINDS[kind].valuePrefix, value);
}

// Joins the keys, each followed by a dot: "production", "app", "win32" give
// "production.app.win32.". Separators are replaced here, once, so legacy_line can copy the prefix
// as it is.
void set_prefix(const char *const *keys)
{
  KVL_ASSERT_RETURN(keys);
  char buf[PREFIX_SIZE];
  size_t len = 0;
  buf[0] = 0;
  for (; *keys; keys++)
  {
    size_t n = strlen(*keys);
    // The 1 is the dot, and the comparison leaves room for the terminator: a first key of 254
    // characters still fits, one of 255 does not.
    if (len + n + 1 >= PREFIX_SIZE)
    {
      KVL_ASSERTF(false, "%s: too long prefix '%s'", "statsd::set_prefix", buf);
      enabled = false;
      return;
    }
    for (size_t i = 0; i < n; i++)
      buf[len + i] = is_separator((*keys)[i]) ? '_' : (*keys)[i];
    buf[len + n] = '.';
    len += n + 1;
    // Terminated after each key, so the message above can print the part joined so far.
    buf[len] = 0;
  }
  if (prefix == buf)
    return;
  log_info("%s: setting statsd prefix: '%s'", "statsd::set_prefix", buf);
  prefix = buf;
}

// Stores the logger first, so that the failures below can be reported. On failure no socket is
// left open, and the caller undoes os_sockets_init itself.
bool init_socket(ILogger *l)
{
  logger = l;
  char text[256];
  if (os_socket_open(stats_sock) != 0)
  {
    log_error("%s: failed to reinitialize statsd socket: %s (%d)", "statsd::init_socket",
      socket_error_text(stats_sock.lastError, text, sizeof(text)), stats_sock.lastError);
    return false;
  }
  // Without this a full send buffer could stall the calling thread; with it the send fails at once
  // and the metric is dropped.
  if (os_socket_set_nonblocking(stats_sock, OS_SOCKET_OPT_NONBLOCKING, 1) != 0)
  {
    log_error("%s: failed to set non-blocking mode for statsd socket: %s (%d)", "statsd::init_socket",
      socket_error_text(stats_sock.lastError, text, sizeof(text)), stats_sock.lastError);
    os_socket_close(stats_sock);
    return false;
  }
  return true;
}

bool connect(const char *addr, int port)
{
  KVL_ASSERT(addr && *addr);
  if (stats_sock.handle < 0)
  {
    log_error("%s: uninitialized socket", "statsd::connect");
    return false;
  }
  log_info("%s: statsd server: %s:%d", "statsd::connect", addr ? addr : "", port);
  sockaddr_in sa{};
  auto *sap = reinterpret_cast<sockaddr *>(&sa);
  // The port is set after the text is parsed, so it replaces a port the text may contain. A null
  // addr is caught here too, before it can be parsed.
  if (!addr || os_socket_addr_from_string(OS_SOCKET_AF_INET, addr, sap, sizeof(sa)) != 0 ||
      os_socket_addr_set_port(sap, sizeof(sa), uint16_t(port)) != 0 ||
      os_socket_addr_get_family(sap, sizeof(sa)) != OS_SOCKET_AF_INET)
  {
    log_error("%s: bad statsd address: %s:%d", "statsd::connect", addr ? addr : "", port);
    return false;
  }
  // Connecting a UDP socket sends nothing. It fixes the peer, so sends need no address, and lets a
  // refusal by the host come back as an error on a later send.
  if (os_socket_connect(stats_sock, sap) != 0)
  {
    char text[256];
    log_error("%s: connect() call failed: %s", "statsd::connect", socket_error_text(stats_sock.lastError, text, sizeof(text)));
    return false;
  }
  return true;
}

bool init_impl(ILogger *l, const char *const *keys, const char *addr, int port, const char *e, const char *c,
  const char *a, const char *pl, const char *pr, const char *h)
{
  // A second init without a shutdown in between succeeds but ignores its arguments; the first
  // settings stay.
  if (started)
  {
    KVL_ASSERTF(stats_sock.handle >= 0, "stats_sock");
    return true;
  }
  if (os_sockets_init() != 0)
  {
    logger = l;
    log_error("%s: Fail to init sockets", "statsd::init_impl");
    return false;
  }
  if (!init_socket(l))
  {
    // started is still false here, so shutdown() would skip this call; it has to be made directly.
    os_sockets_shutdown();
    return false;
  }
  // Set before the steps that can still fail, so that the shutdown() below also balances
  // os_sockets_init.
  started = true;
  set_prefix(keys);
  if (!connect(addr, port))
  {
    shutdown();
    return false;
  }
  tagged = e != nullptr;
  if (tagged)
  {
    env = e;
    circuit = c ? c : "";
    application = a ? a : "";
    platform = pl ? pl : "";
    project = pr ? pr : "";
    host = h ? h : "";
  }
  return true;
}
} // namespace

bool init(ILogger *l, const char *const *keys, const char *server, int port, const char *e, const char *c,
  const char *a, const char *pl, const char *pr, const char *h)
{
  return init_impl(l, keys, server, port, e, c, a, pl, pr, h);
}

// Can be called at any time, even twice or after a failed init: started pairs os_sockets_shutdown
// with one successful os_sockets_init. The logger, the format and the enabled switch are kept.
void shutdown()
{
  os_socket_close(stats_sock);
  prefix = String();
  if (started)
  {
    os_sockets_shutdown();
    started = false;
  }
}

void signal_safe_counter(const char *metric)
{
  if (!enabled || stats_sock.handle < 0 || (!tagged && prefix.empty()))
    return;
  // Takes about a kilobyte of stack, which an alternate signal stack must have room for.
  Line line;
  // The result can be ignored: when it is false, line.fits is false as well, and that is tested
  // below.
  if (tagged)
    tagged_line(line, metric, KINDS[KIND_COUNTER].type, "", nullptr, 0, "1");
  else
    legacy_line(line, metric, KINDS[KIND_COUNTER].type, "", "1");
  if (!line.fits)
    return;
  // The interrupted code may be about to read errno.
  const int interrupted_errno = errno;
  // Calls send directly because report_send_error would reach the logger. The flags keep the call
  // from blocking and from raising SIGPIPE, and a full buffer is ignored as in the ordinary path.
  if (send(stats_sock.handle, line.buf, line.len, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
  {
    char text[96];
    SignalSafeText note(text, sizeof(text));
    note.str("statsd::signal_safe_counter: failed to send ").str(metric).str(" to statsd, errno ").dec(errno);
    debug_append_raw_record(note.c_str(), note.size());
  }
  errno = interrupted_errno;
}

void counter(const char *m, long v, const MetricTag &t) { send_one(m, KIND_COUNTER, t, v); }
void counter(const char *m, long v, const MetricTag *t, size_t n) { send_internal(m, KIND_COUNTER, t, n, v); }
void gauge_add(const char *m, long v, const MetricTag &t) { send_one(m, KIND_GAUGE_INCREMENT, t, v); }
void gauge_add(const char *m, long v, const MetricTag *t, size_t n) { send_internal(m, KIND_GAUGE_INCREMENT, t, n, v); }
void gauge_sub(const char *m, long v, const MetricTag &t) { send_one(m, KIND_GAUGE_DECREMENT, t, v); }
void gauge_sub(const char *m, long v, const MetricTag *t, size_t n) { send_internal(m, KIND_GAUGE_DECREMENT, t, n, v); }
void gauge(const char *m, long v, const MetricTag &t) { send_one(m, KIND_GAUGE, t, v); }
void gauge(const char *m, long v, const MetricTag *t, size_t n) { send_internal(m, KIND_GAUGE, t, n, v); }
void histogram(const char *m, long v, const MetricTag &t) { send_one(m, KIND_HISTOGRAM, t, v); }
void histogram(const char *m, long v, const MetricTag *t, size_t n) { send_internal(m, KIND_HISTOGRAM, t, n, v); }
void profile(const char *m, float ms, const MetricTag &t) { send_one(m, KIND_TIMING, t, double(ms)); }
void profile(const char *m, float ms, const MetricTag *t, size_t n) { send_internal(m, KIND_TIMING, t, n, double(ms)); }
} // namespace statsd
