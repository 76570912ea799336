// The fuzz entry of the URL check, shared by the libFuzzer target and the
// corpus replay. Input: one byte (odd: the host set {"good", "127.0.0.1"}
// applies), then the URL text.
#pragma once

#include "../httpUrlCheck.h"

#include <curl/curl.h>

#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include <string>

inline void fuzz_url_check(const uint8_t *data, size_t size)
{
  if (size == 0)
    return;
  static const bindvelorn::HostSet hosts{"good", "127.0.0.1"};
  bool limited = data[0] & 1;
  std::string url(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string err;
  if (!bindvelorn::http_url_allowed(url.c_str(), limited ? &hosts : nullptr, err))
  {
    if (err.empty())
      abort();
    return;
  }
  // Allowed: libcurl reads the same URL as http(s) with an allowed host.
  CURLU *u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    abort();
  char *scheme = nullptr, *host = nullptr;
  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u, CURLUPART_HOST, &host, 0);
  if (!scheme || (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0))
    abort();
  if (!host || (limited && !hosts.count(host)))
    abort();
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
}
