// A request to the package server that survives a failing host: the same
// GET is sent again to each fallback host in turn (the host part of the
// address replaced, port and path kept) and then once to the fallback
// address. A subclass accepts or rejects each answer, uses the accepted one
// and hears of the final failure.
//
// Lifetime: the object deletes itself after its last attempt. The next
// attempt starts only from the failed attempt's onFinish, as its last act,
// so no two attempts of one object ever run at once and nothing reads the
// object after it has handed itself to the next attempt.
//
// Threads: every slot runs on the current attempt's request thread.
#pragma once

#include <ov_http.h>
#include <ov_text.h>
#include <ov_threads.h>

#include <string>

class OvpmasterFailbackCb : public IHttpCallback
{
public:
  // `stop` (owned by the caller, kept alive longer than the object) ends
  // the request when set; the attempt in flight reports error 42.
  OvpmasterFailbackCb(std::string url, OvHttpFields fields, OvStringList fallback_hosts, std::string fallback_address,
    const OvEvent &stop);
  ~OvpmasterFailbackCb() override = default;

  // Sends the first attempt. Null when the client refused it: then no
  // callback follows and the caller still owns the object.
  OvHttp::Handle start();

  bool isAlive(const char *url) override;
  void onAnswer(const char *url, const OvBytes &answer) override;
  void onError(const char *url, int code) override;
  void onFinish(const char *url) override;
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }

protected:
  // The request failed for good: an abort (42), or an error once every
  // fallback was tried. `url` is the last attempt's address.
  virtual void onFailed(const char *url, int code) = 0;
  // True when the answer is usable; a rejected one goes to the next fallback.
  virtual bool checkAnswer(const OvBytes &answer) = 0;
  virtual void onResult(const OvBytes &answer) = 0;

private:
  bool canRetry() const;
  // Picks the next fallback; the attempt itself starts at onFinish.
  void tryNext(const char *failed_url);

  bool retrying = false; // the attempt in flight is a fallback attempt
  std::string requestUrl;
  const OvHttpFields fields;
  const OvStringList fallbackHosts;
  const std::string fallbackAddress;
  size_t nextHost = 0;
  bool fallbackAddressUsed = false;
  const OvEvent &stopEvent;
  bool nextAttemptDue = false;
  bool attemptReported = false; // onAnswer or onError came for this attempt
};
