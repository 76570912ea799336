// The page's web resources fetched with the online library's HTTP client.
//
// Each GET runs on its own request thread with a request object of ours as
// its callback. The request objects share one record with the fetcher that
// names the window to report to; the fetcher clears it (under its lock) when
// it goes, so an answer that arrives later reaches nobody, and the window's
// own page serial drops answers for a page replaced meanwhile. The window
// must outlive the fetcher (declare the fetcher after it).
#pragma once

#include "app_window.h"

#include <memory>

namespace OvHttp
{
class Client;
}

class OnlinePageFetcher final : public PageFetcher
{
public:
  // The process's client unless the caller names one.
  explicit OnlinePageFetcher(OvHttp::Client *client = nullptr);
  // Requests still running stop at their next progress call and report to
  // nobody.
  ~OnlinePageFetcher() override;
  OnlinePageFetcher(const OnlinePageFetcher &) = delete;
  OnlinePageFetcher &operator=(const OnlinePageFetcher &) = delete;

  // Main thread: starts the GET for the window's current page.
  bool get(const char *url, AppWindow *window) override;

  struct Target;

private:
  OvHttp::Client *client;
  std::shared_ptr<Target> target;
};
