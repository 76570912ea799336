/*
 * Hands report bodies to the asynchronous HTTP client and counts the posts that have not finished,
 * so that a caller can wait for them, for instance before exit.
 */
#include "eventLog.h"

#include <asyncHTTPClient.h>
#include <ov_watchdog.h>
#include <util/kvl_log.h>

#include <atomic>
#include <unistd.h>

namespace event_log
{
namespace http
{
namespace
{
std::atomic<int> inFlight{0};
constexpr uint32_t WAIT_STEP_MS = 10;
} // namespace

void post_async(const char *url, const void *body, size_t size, const char *user_agent, int timeout_seconds)
{
  httprequests::AsyncRequestParams req;
  req.url = url;
  req.reqType = httprequests::ReqType::POST;
  req.data = std::span<const char>(static_cast<const char *>(body), size);
  req.userAgent = user_agent;
  // The client takes milliseconds: 5 seconds become 5000.
  req.reqTimeoutMs = timeout_seconds * 1000;
  req.connectTimeoutMs = timeout_seconds * 1000;
  req.verifyCert = true;
  req.verifyHost = true;
  req.compress = true;
  req.needResponseHeaders = false;
  req.headers.push_back({"Content-Type", "application/octet-stream"});
  // Counted before the request is handed over; a callback running early on another thread would
  // otherwise take the counter below zero.
  inFlight++;
  req.callback = httprequests::make_http_callback(
    [](httprequests::RequestStatus status, int http_code, std::span<const char>, const httprequests::ResponseHeaders &) {
      logdbg("%s finished with %d/%d", "event_log::http::post_async::<lambda_1>::operator ()", int(status), http_code);
      inFlight--;
    });
  httprequests::async_request(req);
}

int posts_in_flight() { return inFlight.load(); }

// With `ms` 0 the loop is skipped and only the current state is reported.
bool wait_for_posts(uint32_t ms)
{
  const uint32_t start = ov_boot_ticks();
  while (inFlight.load() > 0 && ov_boot_ticks() - start < ms)
  {
    httprequests::poll();
    httprequests::wait_for_activity(int(WAIT_STEP_MS));
    usleep(1000);
  }
  // Read again, so a post that finishes right at the deadline still counts as done.
  return inFlight.load() == 0;
}
} // namespace http
} // namespace event_log
