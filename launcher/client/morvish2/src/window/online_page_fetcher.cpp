#include "online_page_fetcher.h"

#include "window_messages.h"

#include <ov_http.h>
#include <util/kvl_log.h>

#include <mutex>

// The window the requests report to; null once the fetcher is gone.
struct OnlinePageFetcher::Target
{
  std::mutex lock;
  AppWindow *window = nullptr;
};

namespace
{
// One GET of one page; deletes itself with its last callback.
class PageRequest final : public IHttpCallback
{
public:
  PageRequest(std::shared_ptr<OnlinePageFetcher::Target> t, uint64_t serial) : target(std::move(t)), pageSerial(serial)
  {}

  bool isAlive(const char *) override
  {
    std::lock_guard<std::mutex> g(target->lock);
    return target->window && target->window->isAlive() && target->window->loadCount() == pageSerial;
  }
  void onAnswer(const char *url, const OvBytes &answer) override
  {
    std::lock_guard<std::mutex> g(target->lock);
    if (target->window)
      target->window->onAnswer(pageSerial, url, reinterpret_cast<const char *>(answer.data()), answer.size());
  }
  void onError(const char *url, int code) override
  {
    // A stop is ours (the page or the window went); anything else is the
    // resource's, and the page simply goes without it.
    if (code != OV_HTTP_STOPPED)
      logdbg("Couldn't fetch page resource %s, error %d", url, code);
  }
  void onFinish(const char *) override { delete this; }
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }

private:
  std::shared_ptr<OnlinePageFetcher::Target> target;
  const uint64_t pageSerial;
};
} // namespace

OnlinePageFetcher::OnlinePageFetcher(OvHttp::Client *c) : client(c), target(std::make_shared<Target>()) {}

OnlinePageFetcher::~OnlinePageFetcher()
{
  std::lock_guard<std::mutex> g(target->lock);
  target->window = nullptr;
}

bool OnlinePageFetcher::get(const char *url, AppWindow *window)
{
  {
    std::lock_guard<std::mutex> g(target->lock);
    target->window = window;
  }
  if (window_hooks().prepareHttpsCa)
    window_hooks().prepareHttpsCa(url);
  OvHttp::Client *http = client ? client : OvHttp::getClient();
  // The client owns the request thread; the callback lives until its onFinish.
  auto *request = new PageRequest(target, window->loadCount());
  if (http->getUrlAsync(url, request))
    return true;
  delete request;
  return false;
}
