/*
 * Asks the server for the launcher's version, then downloads the update, both through asynchronous
 * requests that call back into this object. `versionPhase` tells the shared callbacks which of the
 * two they serve. The version query walks through the fallback hosts itself, while the download
 * hands them to OvpmasterGetFile. A locked count of running requests holds back destruction until
 * the last onFinish.
 */
#include "app_updater.h"

#include <ov_ovpmaster.h>
#include <ov_url.h>

#include <util/kvl_log.h>

#include <curl/curl.h>

#include <algorithm>

const char *http_error_text(int code) { return curl_easy_strerror(CURLcode(code)); }

AppUpdater::AppUpdater(
  int32_t retry_count, std::string base_url, OvStringList fallback_hosts, std::string fallback_address) :
  retryCount(retry_count),
  baseUrl(std::move(base_url)),
  fallbackHosts(std::move(fallback_hosts)),
  fallbackAddress(std::move(fallback_address))
{
  versionUrl = baseUrl;
  ov_url_append_path(versionUrl, LAUNCHER_VERSION_PATH);
}

AppUpdater::~AppUpdater() { waitRequestsFinished(); }

void AppUpdater::waitRequestsFinished()
{
  std::unique_lock<std::mutex> guard(requestsLock);
  requestsDone.wait(guard, [this] { return runningRequests == 0; });
}

void AppUpdater::requestStarted()
{
  std::lock_guard<std::mutex> guard(requestsLock);
  runningRequests++;
}

void AppUpdater::onFinish(const char *)
{
  // The last touch of this object by the request thread: the destructor may
  // run as soon as the lock is released.
  std::lock_guard<std::mutex> guard(requestsLock);
  runningRequests--;
  requestsDone.notify_all();
}

void AppUpdater::startVersionQuery() { sendVersionQuery(); }

void AppUpdater::sendVersionQuery()
{
  // Taking a host clears the flag, so its failure leads to another try; the final address leaves
  // it set, which makes the next error final. With two fallback hosts, that is at most four
  // requests: base, first, second, address.
  if (fallbackActive)
  {
    if (nextFallback < fallbackHosts.size())
    {
      ov_url_replace_host(versionUrl, fallbackHosts[nextFallback++]);
      fallbackActive = false;
    }
    else
      ov_url_replace_host(versionUrl, fallbackAddress);
  }
  // Counted before the send, because the request may finish before getAsync returns. If it can't
  // start, onFinish is called by hand to balance the count.
  requestStarted();
  if (!OvHttp::getClient()->getAsync(versionUrl, {{"app_id", appId()}}, this))
  {
    onVersionError(OV_HTTP_NO_HANDLE);
    onFinish(versionUrl.c_str());
  }
}

void AppUpdater::startDownload()
{
  // Switched before the request starts, since its callbacks choose their path by this flag.
  versionPhase = false;
  std::string url = baseUrl;
  ov_url_append_path(url, LAUNCHER_UPDATE_PATH);
  const std::string version = localVersion();
  const OvHttpFields fields = {{"app_id", appId()}, {"consist", "1"}, {"ver", version.empty() ? "-" : version}};
  auto *request = new OvpmasterGetFile(retryCount, fallbackHosts, fallbackAddress);
  requestStarted();
  if (!request->get(url, fields, this))
  {
    // Deleted here only when it failed to start; a started request is not touched again.
    delete request;
    onUpdateError(OV_HTTP_NO_HANDLE);
    onFinish(url.c_str());
  }
}

void AppUpdater::onError(const char *url, int code)
{
  if (!versionPhase)
    onUpdateError(code);
  else if (code != OV_HTTP_STOPPED && !fallbackActive)
  {
    logdbg("Couldn't work with %s, doing failback call", url);
    fallbackActive = true;
    sendVersionQuery();
  }
  else
    onVersionError(code);
}

void AppUpdater::onAnswer(const char *, const OvBytes &answer)
{
  if (!versionPhase)
  {
    onUpdate(answer, contentType);
    return;
  }
  const std::string local = localVersion();
  // Reports any byte difference, not a newer version: "1.2.3" against "1.2.3\n" counts as changed.
  // Comparing sizes first keeps std::equal within `local`.
  onVersion(answer.size() != local.size() || !std::equal(answer.begin(), answer.end(), local.begin()));
}

bool AppUpdater::acceptAnswer(const char *, const OvHttpHeaders &headers)
{
  // The header map compares names without letter case.
  const auto it = headers.find("Content-Type");
  // Kept for onAnswer, which receives only the body but passes the type to onUpdate.
  if (it != headers.end())
    contentType = it->second;
  return true;
}
