// Following a redirect: what the next hop may be, and the easy handle set up
// for it. The rules are those of a careful browser: only the web's schemes,
// never from https down to http, the request's own filter on every hop, no
// secret header to another host or port, and libcurl's method changes (a 303
// is fetched, a 301 or 302 after a POST too).
#include "requestState.h"

#include "httpTrace.h"

#include <memory>
#include <stdlib.h>
#include <strings.h>

namespace httprequests
{
namespace
{
// Newer libcurl's own default; the one this client is built with has none.
constexpr int MAX_REDIRECTS = 30;

struct UrlCleanup
{
  void operator()(CURLU *u) const { curl_url_cleanup(u); }
};

// Where a URL leads, as libcurl reads it.
struct HopTarget
{
  std::string scheme, host;
  long port = 0;

  bool read(const std::string &url)
  {
    std::unique_ptr<CURLU, UrlCleanup> u(curl_url());
    char *s = nullptr, *h = nullptr, *p = nullptr;
    const bool ok = u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                    curl_url_get(u.get(), CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
                    curl_url_get(u.get(), CURLUPART_HOST, &h, 0) == CURLUE_OK &&
                    curl_url_get(u.get(), CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok)
    {
      scheme = s;
      host = h;
      port = strtol(p, nullptr, 10);
    }
    curl_free(s);
    curl_free(h);
    curl_free(p);
    return ok;
  }
  bool sameOrigin(const HopTarget &other) const
  {
    return strcasecmp(host.c_str(), other.host.c_str()) == 0 && port == other.port;
  }
};

bool is_web_scheme(const std::string &scheme)
{
  return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}
} // namespace

bool RequestState::isRedirect(long http_code) const
{
  const bool followed_status =
    http_code == 301 || http_code == 302 || http_code == 303 || http_code == 307 || http_code == 308;
  return followed_status && locationSeen;
}

CURLcode RequestState::followRedirect(const char *next, long http_code)
{
  const std::string to = next;
  const std::string shown = to.substr(0, to.find('?'));
  if (redirects >= MAX_REDIRECTS)
    return CURLE_TOO_MANY_REDIRECTS;
  HopTarget from, target;
  if (!from.read(hopUrl) || !target.read(to) || !is_web_scheme(target.scheme) ||
      (strcasecmp(from.scheme.c_str(), "https") == 0 && strcasecmp(target.scheme.c_str(), "https") != 0))
  {
    logmessage(LOGTAG_HTTP, "redirect of '%s' to '%s' refused: only http and https, and never from https to http",
      url.c_str(), shown.c_str());
    return CURLE_UNSUPPORTED_PROTOCOL;
  }
  if (redirectFilter && !redirectFilter(to.c_str()))
  {
    logmessage(LOGTAG_HTTP, "redirect of '%s' to '%s' refused by the request's filter", url.c_str(), shown.c_str());
    return CURLE_ABORTED_BY_CALLBACK;
  }
  if (reqTimeoutMs > 0)
  {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - firstAdmitted);
    if (spent.count() >= reqTimeoutMs)
      return CURLE_OPERATION_TIMEDOUT;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(reqTimeoutMs - spent.count()));
  }
  if (!from.sameOrigin(target))
    std::erase_if(requestHeaders, [](const auto &header) { return is_secret_header(header.first); });
  const bool fetched = (http_code == 303 && method != ReqType::HEAD) ||
                       ((http_code == 301 || http_code == 302) && method == ReqType::POST);
  if (fetched)
  {
    method = ReqType::GET;
    body.clear();
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  logmessage(LOGTAG_HTTP, "following the redirect of '%s' to '%s'", url.c_str(), shown.c_str());
  redirects++;
  hopUrl = to;
  curl_easy_setopt(curl, CURLOPT_URL, hopUrl.c_str());
  setHeaderList();
  readPos = 0; // a PUT sends its body again
  response.clear();
  redirecting = false;
  return CURLE_OK;
}
} // namespace httprequests
