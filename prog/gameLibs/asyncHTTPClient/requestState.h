// One request: its libcurl easy handle, the callback it owns until
// delivery, and what the transfer brought so far. Created by async_request,
// destroyed by whoever delivered it.
#pragma once

#include "asyncHTTPClient.h"

#include <curl/curl.h>

#include <atomic>
#include <deque>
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

  CURL *curl = nullptr;
  IAsyncHTTPCallback *callback = nullptr;
  uint64_t maxDownloadSize = 0;
  curl_slist *headerList = nullptr;
  std::string url;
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
};
} // namespace httprequests
