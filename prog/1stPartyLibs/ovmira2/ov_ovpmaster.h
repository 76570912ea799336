// Requests that survive a failing server, and the package server's indirect
// file hand-out built on them.
//
// OvFallbackRequest remembers one request and sends it through the HTTP
// client; a failed attempt (anything but a stop) is sent again to the next
// fallback: a host name replaces the URL's host, a literal address keeps the
// host (and so its TLS name check) and only pins the connection to that
// address. The caller sees one request: one final onAnswer or onError and
// exactly one onFinish, after the last attempt's thread is done.
//
// OvpmasterGetFile asks the package server for a file: the answer is the
// file's MD5 digest and its URL ("md5hex\nURL", or a text beginning with
// "NOITEM"); the file is then downloaded into memory, hashed while it
// arrives, and its digest checked.
// MD5 is only a transport check: consumers verify the file's signature. A
// failed download asks the package server again with ignore[n] naming every
// URL that failed, at most maxRetries times.
//
// Threads: the start functions and cancel may be called from any thread;
// every other slot runs on an attempt's request thread. A retry is started
// from inside the failing attempt's callback; once cancelled or finished,
// nothing new starts.
#pragma once

#include "ov_http.h"
#include "ov_threads.h"

#include <atomic>

// Codes the fallback layer adds to the transfer's own.
enum : int
{
  OV_HTTP_REJECTED = 52,          // the caller rejected the last usable answer
  OV_HTTP_NO_ITEM = 78,           // the package server has no such item
  OV_HTTP_UNUSABLE_ANSWER = 103,  // the package server's answer was unusable everywhere
  OV_HTTP_RETRIES_EXHAUSTED = 104 // the file failed more often than allowed
};

class OvFallbackRequest : public IHttpCallback
{
public:
  // An empty entry is no fallback.
  OvFallbackRequest(const std::string &fallback, bool auto_delete);
  OvFallbackRequest(const OvStringList &fallbacks, const std::string &extra, bool auto_delete);
  // An owner without autoDelete deletes the object once onFinish arrived.
  ~OvFallbackRequest() override = default;

  // Each returns the first attempt's handle, or null (and no callback will
  // follow: the caller still owns the object) when the callback is null or
  // the attempt could not start. A 0 time-out is the client's.
  OvHttp::Handle get(const std::string &url, const OvHttpFields &fields, IHttpCallback *cb);
  OvHttp::Handle getLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout, IHttpCallback *cb);
  OvHttp::Handle post(const std::string &url, const OvHttpFields &fields, IHttpCallback *cb);
  OvHttp::Handle postHeaders(const std::string &url, const OvHttpFields &fields, const OvHttpFields &headers,
    IHttpCallback *cb);
  OvHttp::Handle postBody(const std::string &url, const OvBytes &body, IHttpCallback *cb);
  OvHttp::Handle postMultipart(const std::string &url, const OvHttp::HttpReq::Parts &parts, IHttpCallback *cb);
  OvHttp::Handle postLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout, IHttpCallback *cb);

  // Stops the running attempt; the caller gets onError 42 and no further
  // attempt starts. Any thread.
  void cancel();
  // Only from the caller's onAnswer: the answer is not usable. The next
  // fallback is tried, or onError 52 follows.
  void rejectAnswer() { rejected = true; }

  bool isAlive(const char *url) override;
  void onAnswer(const char *url, const OvBytes &answer) override;
  void onError(const char *url, int code) override;
  void onFinish(const char *url) override;
  void onProgress(const char *url, int percent) override;
  bool acceptAnswer(const char *url, const OvHttpHeaders &headers) override;

protected:
  // The next fallback's attempt, or null with "no fallback left".
  virtual OvHttp::Handle tryNext();
  // The remembered request at currentUrl.
  virtual OvHttp::Handle startAttempt();
  // Starts the request unless cancelled or finished; the handle or null.
  // Attempts at currentUrl carry the fallback's pinned address.
  OvHttp::Handle launch(OvHttp::HttpReqAsync *request, bool pinned);
  // The final error to the caller, once; 42 instead once cancelled.
  void passError(const char *url, int code);
  // Runs `start` as one more pending attempt; the handle or null.
  template <class F>
  OvHttp::Handle addAttempt(F start)
  {
    pendingAttempts++;
    OvHttp::Handle h = start();
    if (!h)
      pendingAttempts--;
    return h;
  }

  IHttpCallback *callback = nullptr;
  OvHttpFields fields;
  OvHttp::HttpReq::Parts parts;
  OvBytes body;
  OvHttpFields headers;
  int32_t connectTimeout = 0, totalTimeout = 0;
  bool isPost = false;
  std::string currentUrl;
  std::string pinnedAddress;
  OvCritSec lock; // guards attempt, cancelled and finished against cancel
  OvHttp::Handle attempt = nullptr;
  bool cancelled = false;
  bool finished = false;

private:
  template <class F>
  OvHttp::Handle begin(const std::string &url, IHttpCallback *cb, bool post, F remember);

  std::atomic<int32_t> pendingAttempts{1};
  bool autoDelete;
  OvStringList fallbacks;
  size_t nextFallback = 0;
  // Written by cancel from any thread while an answer is being handled.
  std::atomic<bool> rejected{false};
};

class OvpmasterGetFile : public OvFallbackRequest
{
public:
  // maxRetries must be positive (asserted). The object deletes itself after
  // the caller's onFinish.
  OvpmasterGetFile(int32_t max_retries, const OvStringList &fallbacks, const std::string &extra);

  // Total time-out of each file download, in seconds (0: none); read at
  // every attempt.
  static void setDownloadTimeout(int32_t seconds);
  // File URLs must be https unless this is on (logged when changed).
  static void allowHttpFiles(bool on);

  enum class Answer
  {
    NoItem,
    Usable,
    Unusable,
  };
  // Reads a package-server answer: NOITEM, or "md5hex\nURL" with the digest
  // line trimmed and in any case (`digest` becomes lower case) and a URL
  // that is https, or http while allowed. Pure; any thread.
  static Answer readAnswer(const OvBytes &answer, std::string &digest, std::string &url);
  // The package server's answer: the file's download, NOITEM (78), or the
  // next fallback (103 when none is left).
  virtual void checkAnswer(const char *url, const OvBytes &answer);

  void onAnswer(const char *url, const OvBytes &answer) override;
  void onError(const char *url, int code) override;
  void onProgress(const char *url, int percent) override;
  bool acceptAnswer(const char *url, const OvHttpHeaders &headers) override;

protected:
  OvHttp::Handle tryNext() override;
  OvHttp::Handle startAttempt() override;

private:
  int32_t downloadTimeout = 0;
  int32_t maxRetries;
  int32_t retries = 0;
  bool fileStage = false;
  OvHttpHeaders fileHeaders;
  std::string fileUrl;
  std::string expectedDigest;
  // The running download's MD5, hashed while the file arrives.
  std::string fileDigest;
  OvStringSet ignoredUrls;
};
