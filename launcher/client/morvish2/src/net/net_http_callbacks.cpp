#include "net_http_callbacks.h"

#include "script_host.h"

#include <util/kvl_log.h>

#include <string.h>

namespace
{
// Shorter pages cannot hold both tags.
constexpr size_t SHORTEST_TAGGED_PAGE = 13;
constexpr char BODY_OPEN[] = "<body>";
constexpr char BODY_CLOSE[] = "</body>";

bool tagAt(const OvBytes &page, size_t at, const char *tag, size_t length)
{
  return at + length <= page.size() && memcmp(page.data() + at, tag, length) == 0;
}
} // namespace

std::string news_page_text(const OvBytes &page)
{
  const std::string whole(page.begin(), page.end());
  if (page.size() < SHORTEST_TAGGED_PAGE)
    return whole;
  const size_t openLength = strlen(BODY_OPEN), closeLength = strlen(BODY_CLOSE);
  size_t start = 0;
  bool opened = false;
  for (size_t at = 0; at + closeLength <= page.size(); at++)
  {
    if (page[at] != '<')
      continue;
    if (!opened)
    {
      if (tagAt(page, at, BODY_OPEN, openLength))
      {
        opened = true;
        start = at + openLength;
      }
    }
    else if (tagAt(page, at, BODY_CLOSE, closeLength))
      return whole.substr(start, at - start);
  }
  return whole;
}

bool HttpCallCb::isAlive(const char *) { return !script_shutdown_event().isSet(); }

void HttpCallCb::deliver(std::string text)
{
  if (script_shutdown_event().isSet())
    return;
  if (!closure)
  {
    logdbg("Trying to call NULL script callback!");
    return;
  }
  // A record the closed queue hands back is freed here, its closure
  // released on the main thread.
  ScriptCbBase::post(std::make_unique<ScriptCbOwnerString>(std::move(closure), std::move(text)));
}

void HttpCallCb::onAnswer(const char *, const OvBytes &answer) { deliver(std::string(answer.begin(), answer.end())); }

void HttpCallCb::onFinish(const char *) { delete this; }

void NewsDownloadCb::onAnswer(const char *, const OvBytes &answer) { deliver(news_page_text(answer)); }

void HttpCallWaitableCb::onFinish(const char *)
{
  // The closure goes before the event is set: once the shutdown sees it,
  // nothing of this request refers to the VM.
  const std::shared_ptr<OvEvent> event = done;
  delete this;
  event->set();
}

bool HttpEasyCb::isAlive(const char *) { return !script_shutdown_event().isSet(); }

void HttpEasyWaitableCb::onFinish(const char *)
{
  const std::shared_ptr<OvEvent> event = done;
  delete this;
  event->set();
}
