// The result callbacks of launcher.net's HTTP requests. The online library's
// request thread calls their slots; none calls script code: an answer goes
// to the script closure as one string through the script-callback queue,
// unless the scripts have begun to shut down. A failed request calls
// nothing and only releases the closure. Each deletes itself in onFinish.
//
// The waitable kinds belong to requests the script shutdown waits for: they
// keep their transfer alive while the shutdown waits, so the request is
// sent and answered, and they set their event once finished.
#pragma once

#include "script_cb.h"

#include <ov_http.h>
#include <ov_threads.h>

#include <memory>
#include <string>

// What the news page gives the script: the text between "<body>" and the
// following "</body>" (both exactly so), else the whole page.
std::string news_page_text(const OvBytes &page);

class HttpCallCb : public IHttpCallback
{
public:
  explicit HttpCallCb(SqClosureHolderPtr closure) : closure(std::move(closure)) {}
  bool isAlive(const char *url) override;
  void onAnswer(const char *url, const OvBytes &answer) override;
  void onError(const char *, int) override {}
  void onFinish(const char *url) override;
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }

protected:
  // Queues `text` for the closure, unless the scripts are shutting down.
  void deliver(std::string text);

private:
  SqClosureHolderPtr closure;
};

class NewsDownloadCb final : public HttpCallCb
{
public:
  using HttpCallCb::HttpCallCb;
  void onAnswer(const char *url, const OvBytes &answer) override;
};

class HttpCallWaitableCb final : public HttpCallCb
{
public:
  HttpCallWaitableCb(SqClosureHolderPtr closure, std::shared_ptr<OvEvent> done) :
    HttpCallCb(std::move(closure)), done(std::move(done))
  {}
  bool isAlive(const char *) override { return true; }
  void onFinish(const char *url) override;

private:
  std::shared_ptr<OvEvent> done;
};

// A request whose answer nobody reads.
class HttpEasyCb : public IHttpCallback
{
public:
  bool isAlive(const char *url) override;
  void onAnswer(const char *, const OvBytes &) override {}
  void onError(const char *, int) override {}
  void onFinish(const char *) override { delete this; }
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }
};

class HttpEasyWaitableCb final : public HttpEasyCb
{
public:
  explicit HttpEasyWaitableCb(std::shared_ptr<OvEvent> done) : done(std::move(done)) {}
  bool isAlive(const char *) override { return true; }
  void onFinish(const char *url) override;

private:
  std::shared_ptr<OvEvent> done;
};
