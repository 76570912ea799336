// The process-wide asynchronous HTTP client on libcurl's multi interface.
//
// Any thread hands in a request and gets its handle at once; transfers
// advance only inside poll, on the client's own poll thread or on the
// thread that calls poll. Every request reaches its callback exactly once
// (onPrimaryIp, onRequestDone, release, in that order), after the pass has
// let go of its locks, so a callback may start or abort requests.
//
// Redirects (301, 302, 303, 307, 308 with a Location) are followed hop by
// hop, at most 30: only to http and https, never from https back to http,
// each hop through the request's redirect filter, and a hop to another host
// or port goes without the secret headers (Authorization,
// Proxy-Authorization, X-API-Key, Cookie). A redirect's own headers and body
// reach no callback.
//
// Locks: the transfer lock (multi handle, active list, running transfers)
// before the queue lock (pending requests), never the other way.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httprequests
{
enum RequestStatus : int32_t
{
  SUCCESS = 0, // libcurl finished the transfer, whatever the HTTP status
  FAILED = 1,  // libcurl's error, a refused body chunk or a refused request
  ABORTED = 2,
  SHUTDOWN = 3, // the client shut down before the request finished
};

enum class ReqType : int32_t
{
  GET = 0,
  POST = 1,
  PUT = 2,
  HEAD = 3,
  DELETE = 4,
};

// The final response's headers: (name, value) views into the header lines
// the request keeps, unique by name without regard to case (HTTP/2 sends
// names in lower case), the later line winning, sorted so that lookups are
// binary searches. Views are not zero-terminated.
class ResponseHeaders
{
public:
  using Pair = std::pair<std::string_view, std::string_view>;

  // Parses "Name: value" lines as received (with or without their CRLF):
  // lines without a colon and empty values are skipped.
  void parse(const std::string_view *lines, size_t count);
  void clear() { pairs.clear(); }
  // The value of the header, or null.
  const std::string_view *find(std::string_view name) const;
  size_t size() const { return pairs.size(); }
  bool empty() const { return pairs.empty(); }
  const Pair *begin() const { return pairs.data(); }
  const Pair *end() const { return pairs.data() + pairs.size(); }

private:
  std::vector<Pair> pairs;
};

// The completion interface, shared with the downloader's build. The client
// calls it on the thread that runs the pass (or the main thread, see
// sendResultInMainThread) and never after release.
class IAsyncHTTPCallback
{
public:
  virtual ~IAsyncHTTPCallback() = default;
  virtual void onRequestDone(RequestStatus status, int http_code, std::span<const char> body,
    const ResponseHeaders &headers) = 0;
  virtual void onPrimaryIp(const char *ip) {}
  // Byte counts of the download so far; 0 while unknown.
  virtual void onProgress(int64_t total, int64_t received) {}
  // At the end of each header block that is not a followed redirect.
  virtual void onResponseHeaders(const ResponseHeaders &headers) {}
  // True: the chunk is consumed and the client keeps no copy.
  virtual bool onResponseData(std::span<const char> chunk) { return false; }
  virtual void release() = 0;
};

struct InitAsyncParams
{
  const char *userAgent = nullptr; // null keeps the current default
  const char *caBundle = nullptr;  // null keeps the current path
  bool verbose = false;            // trace mode; the command line can also turn it on
  bool useThread = false;          // run transfers on the client's poll thread
  int maxConnections = 10;
};

struct AsyncRequestParams
{
  const char *url = nullptr;
  IAsyncHTTPCallback *callback = nullptr; // owned by the request from the call on
  ReqType reqType = ReqType::POST;
  bool verifyCert = true;
  bool verifyHost = true;
  bool compress = true; // offer every content encoding libcurl decodes
  bool needResponseHeaders = true;
  const char *sslCert = nullptr; // PEM client certificate and key, used when both are set
  const char *sslKey = nullptr;
  const char *userAgent = nullptr;
  std::vector<std::pair<const char *, const char *>> headers;
  std::span<const char> data;
  uint64_t maxDownloadSize = 0; // 0: no limit
  int reqTimeoutMs = 0;         // whole transfer; 0 or less: none
  int connectTimeoutMs = 0;     // 0 or less: the client's 12 s
  int lowSpeedTime = 0;         // seconds below lowSpeedLimit bytes/s; both positive to apply
  int lowSpeedLimit = 0;
  const char *range = nullptr;
  bool sendResultInMainThread = false; // deliver through the main thread's delayed actions
  // Asked with each redirect's URL before it is followed, on the thread that
  // runs the pass; false ends the request FAILED. Empty: every hop may go.
  std::function<bool(const char *url)> redirectFilter;
};

struct RequestState;

// Sets the client up on the first call, applies the settings on every call.
void init_async(const InitAsyncParams &params);
// Any thread. Everything the parameters point to is copied. Returns the
// request's handle, valid until its delivery; null only for a null callback.
// A request that cannot run (no URL, an unknown method) is delivered FAILED by
// the next pass.
RequestState *async_request(const AsyncRequestParams &params);
// Any thread, also from inside a callback. A pending request is delivered
// ABORTED before the call returns, an active one by the next pass; any
// other handle (finished, unknown) is only logged.
void abort_request(RequestState *request);
// Runs one pass: admits pending requests (at most 32 transfers at once),
// advances transfers without blocking and delivers what finished. With the
// poll thread it only wakes that thread. A pass already running on another
// thread makes this one do nothing.
void poll();
// Waits up to timeout_ms for activity on the transfers' sockets (returns at
// once when the poll thread runs them or nothing is active), so that a
// caller's loop need not spin between passes.
void wait_for_activity(int timeout_ms);
// Requests created and not yet delivered.
int requests_in_flight();
// Delivers every pending and active request now, SHUTDOWN with true, else
// ABORTED.
void abort_all_requests(bool shutdown);
// Ends the client: every request SHUTDOWN, the poll thread stopped, libcurl's
// handles freed. Registered to run at process exit; the client is not set up
// again afterwards.
void shutdown_async();

namespace detail
{
template <class F>
class FunctionCallback final : public IAsyncHTTPCallback
{
public:
  explicit FunctionCallback(F &&f) : fn(std::move(f)) {}
  void onRequestDone(RequestStatus status, int http_code, std::span<const char> body,
    const ResponseHeaders &headers) override
  {
    fn(status, http_code, body, headers);
  }
  void release() override { delete this; }

private:
  F fn;
};
} // namespace detail

// A heap callback whose onRequestDone calls fn with the same four arguments;
// release deletes it with fn.
template <class F>
IAsyncHTTPCallback *make_http_callback(F &&fn)
{
  return new detail::FunctionCallback<std::decay_t<F>>(std::decay_t<F>(std::forward<F>(fn)));
}
} // namespace httprequests
