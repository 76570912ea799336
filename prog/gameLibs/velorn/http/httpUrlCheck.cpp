/*
 * Decides whether a request may go to a URL: it looks for a web scheme in the raw text, then has
 * libcurl parse it and tests the scheme and host that libcurl reports. The first check to fail
 * fills err and returns false; success leaves err untouched. What libcurl allocates is held by
 * unique_ptr, so early returns free it too.
 */
#include "httpUrlCheck.h"

#include <curl/curl.h>

#include <memory>
#include <strings.h>

namespace bindvelorn
{
namespace
{
struct UrlFree
{
  void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct PartFree
{
  void operator()(char *p) const { curl_free(p); }
};
using Part = std::unique_ptr<char, PartFree>;

Part get_part(CURLU *u, CURLUPart what)
{
  char *p = nullptr;
  return Part(curl_url_get(u, what, &p, 0) == CURLUE_OK ? p : nullptr);
}

// The scheme as written, before libcurl guesses one for a bare host.
bool has_web_scheme(const char *url)
{
  // Only the text up to the colon is compared; what follows it is left to the parser.
  return strncasecmp(url, "http:", 5) == 0 || strncasecmp(url, "https:", 6) == 0;
}
} // namespace

bool http_url_allowed(const char *url, const HostSet *hosts, std::string &err)
{
  if (!has_web_scheme(url))
  {
    err = "Unknown scheme (only http and https are supported)";
    return false;
  }
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u)
  {
    err = "Out of memory";
    return false;
  }
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url, 0);
  if (rc == CURLUE_NO_HOST)
  {
    err = "Host name / address required";
    return false;
  }
  if (rc != CURLUE_OK)
  {
    err = std::string("Malformed url: ") + curl_url_strerror(rc);
    return false;
  }
  Part scheme = get_part(u.get(), CURLUPART_SCHEME);
  if (!scheme || (strcasecmp(scheme.get(), "http") != 0 && strcasecmp(scheme.get(), "https") != 0))
  {
    err = "Unknown scheme (only http and https are supported)";
    return false;
  }
  Part host = get_part(u.get(), CURLUPART_HOST);
  if (!host || !*host)
  {
    err = "Host name / address required";
    return false;
  }
  // The host comes without port or user info, so "good:8443" is looked up as "good".
  if (hosts && !hosts->count(host.get()))
  {
    err = std::string("Request to host '") + host.get() + "' is forbidden";
    return false;
  }
  return true;
}
} // namespace bindvelorn
