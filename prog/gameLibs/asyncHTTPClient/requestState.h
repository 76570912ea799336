// One request: its libcurl easy handle, the callback it owns until
// delivery, and what the transfer brought so far. Created by async_request,
// destroyed by whoever delivered it.
#pragma once

#include "asyncHTTPClient.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace httprequests
{
struct RequestState
{
  RequestState(const AsyncRequestParams &params, CURLSH *share, bool verbose, const std::string &default_agent,
    const std::string &ca_bundle);
  ~RequestState();
  RequestState(const RequestState &) = delete;
  RequestState &operator=(const RequestState &) = delete;

  // Delivers the outcome once (moved to the main thread when asked) and
  // forgets the callback.
  void sendResult();
  RequestStatus status() const;
  // After a hop that answered with `http_code` and a Location of `next`:
  // CURLE_OK when the easy handle is set up for the next hop (the caller
  // hands it to the multi handle again), else the error that ends the
  // request. Under the transfer lock.
  CURLcode followRedirect(const char *next, long http_code);
  // Whether the running hop's answer is a redirect this request follows.
  bool isRedirect(long http_code) const;

  CURL *curl = nullptr;
  IAsyncHTTPCallback *callback = nullptr;
  uint64_t maxDownloadSize = 0;
  curl_slist *headerList = nullptr;
  std::string url;
  // What each hop is built from: the method, the caller's headers (without
  // the secret ones once a hop left the first host and port), the URL.
  ReqType method = ReqType::GET;
  std::vector<std::pair<std::string, std::string>> requestHeaders;
  std::string hopUrl;
  int redirects = 0;
  int reqTimeoutMs = 0;
  std::chrono::steady_clock::time_point firstAdmitted; // the whole-transfer time-out counts from here
  std::function<bool(const char *)> redirectFilter;
  bool locationSeen = false; // in the running header block
  bool redirecting = false;  // the running hop's answer is a followed redirect: its body is dropped
  std::vector<char> body;
  size_t readPos = 0;
  bool needResponseHeaders = true;
  bool sendResultInMainThread = false;
  bool verbose = false;
  std::atomic<bool> aborted{false};
  bool shutdown = false;
  // Set when the request could not be made; the pass delivers it FAILED
  // without a transfer.
  CURLcode refused = CURLE_OK;
  int httpCode = 0;
  int curlResult = 0;
  std::string primaryIp;
  std::vector<char> response;
  // Lines as received; a deque keeps every line (and so every view into
  // it) in place while more arrive.
  std::deque<std::string> headerLines;
  ResponseHeaders headers;

  static size_t onBody(char *data, size_t size, size_t count, void *self);
  static size_t onHeader(char *data, size_t size, size_t count, void *self);
  static int onProgress(void *self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);
  static size_t onRead(char *to, size_t size, size_t count, void *self);

private:
  void finishHeaderBlock();
  void setHeaderList();
};
} // namespace httprequests
