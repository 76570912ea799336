/*
 * Runs one logical request as a chain of HTTP attempts on a single object. onError or onAnswer
 * decides the outcome and, for a retry, only rewrites the address and marks the next attempt as
 * due; onFinish then starts it or deletes the object.
 */
#include "ovpmaster_failback_cb.h"

#include <ov_url.h>

#include <util/kvl_log.h>

OvpmasterFailbackCb::OvpmasterFailbackCb(std::string url, OvHttpFields query, OvStringList fallback_hosts,
  std::string fallback_address, const OvEvent &stop) :
  requestUrl(std::move(url)),
  fields(std::move(query)),
  fallbackHosts(std::move(fallback_hosts)),
  fallbackAddress(std::move(fallback_address)),
  stopEvent(stop)
{}

OvHttp::Handle OvpmasterFailbackCb::start()
{
  // Cleared before the request is handed over, because its callbacks may already run on another
  // thread before getAsync returns.
  attemptReported = false;
  return OvHttp::getClient()->getAsync(requestUrl, fields, this);
}

bool OvpmasterFailbackCb::isAlive(const char *) { return !stopEvent.isSet(); }

bool OvpmasterFailbackCb::canRetry() const
{
  return !retrying || nextHost < fallbackHosts.size() || (!fallbackAddress.empty() && !fallbackAddressUsed);
}

void OvpmasterFailbackCb::tryNext(const char *failed_url)
{
  logdbg("Couldn't work with %s, doing failback call", failed_url);
  std::string host;
  if (nextHost < fallbackHosts.size())
    host = fallbackHosts[nextHost++];
  else
  {
    host = fallbackAddress;
    fallbackAddressUsed = true;
  }
  ov_url_replace_host(requestUrl, host);
  retrying = true;
  nextAttemptDue = true;
}

void OvpmasterFailbackCb::onError(const char *url, int code)
{
  attemptReported = true;
  if (code != OV_HTTP_STOPPED && canRetry())
    tryNext(url);
  else
  {
    onFailed(url, code);
    retrying = false;
  }
}

void OvpmasterFailbackCb::onAnswer(const char *url, const OvBytes &answer)
{
  attemptReported = true;
  // Must be read before `retrying` is cleared: canRetry() is true whenever that flag is down, so a
  // rejected fallback address would be requested again without end.
  const bool mayRetry = canRetry();
  retrying = false;
  if (checkAnswer(answer))
    onResult(answer);
  else if (mayRetry)
    tryNext(url);
}

void OvpmasterFailbackCb::onFinish(const char *url)
{
  // The client ends an attempt that found the stop set before it began with
  // onFinish alone; that is an abort like any other.
  if (!attemptReported && stopEvent.isSet())
    onFailed(url, OV_HTTP_STOPPED);
  if (nextAttemptDue && !stopEvent.isSet())
  {
    // Reset before start(), since the new attempt may set it again at once from its own thread.
    nextAttemptDue = false;
    if (start())
      return; // the next attempt owns the object now
    onFailed(url, OV_HTTP_NO_HANDLE);
  }
  else if (nextAttemptDue)
    onFailed(url, OV_HTTP_STOPPED);
  delete this;
}
