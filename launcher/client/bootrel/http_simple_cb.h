// The update job's synchronous view of one HTTP request of the online
// library: the request thread fills the answer and sets the event at the
// request's end; the job thread waits for it.
#pragma once

#include <ov_http.h>
#include <ov_threads.h>

namespace bootrel
{
class OvHttpSimpleCb final : public IHttpCallback
{
public:
  // The answer goes into `buffer`, which must outlive the request.
  explicit OvHttpSimpleCb(OvBytes &buffer) : answer(buffer) {}

  bool isAlive(const char *) override;
  void onAnswer(const char *url, const OvBytes &bytes) override;
  void onError(const char *url, int code) override;
  void onFinish(const char *url) override { finished.set(); }
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }

  // Until onFinish came.
  void wait() { finished.wait(OV_WAIT_INFINITE); }
  bool finishedWithin(uint32_t ms) { return finished.wait(ms); }
  bool succeeded() const { return success; }
  int errorCode() const { return lastError; }

private:
  OvBytes &answer;
  bool success = false;
  int lastError = 0;
  OvEvent finished;
};
} // namespace bootrel
