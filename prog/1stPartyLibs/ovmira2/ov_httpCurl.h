// The libcurl side of the HTTP client, shared by ov_http.cpp and the
// transfer: the process-wide initialisation with its share handle, the URL
// facts taken through libcurl's own parser, and the answer-header reader.
#pragma once

#include "ov_http.h"

#include <string>

// libcurl's global initialisation and the share handle (DNS cache, TLS
// sessions, connections) of every transfer, made once per process on the
// first call from any thread. False when libcurl could not be initialised.
bool ov_curl_init();
// Stops sharing and runs libcurl's global clean-up; for program exit only.
void ov_curl_shutdown();

// The host (lower case, IPv6 without brackets), the scheme (lower case) and
// the port (the explicit one, else the scheme's default) as libcurl sees the
// URL, so user information and case never mislead a lookup. False when
// libcurl cannot parse the URL.
bool ov_http_url_target(const std::string &url, std::string &scheme, std::string &host, int &port);

// What a transfer does with a redirect from `from` to `to` (absolute URLs).
enum class OvRedirectStep
{
  Follow,
  Answer, // not followed: the redirect is the transfer's answer
  Refuse, // the transfer fails with libcurl's "unsupported protocol" (1)
};
// Refuse when `to` is neither http nor https, or leaves https for http;
// Answer when `to` is another host or port and the request carries a body
// or credentials; Follow otherwise.
OvRedirectStep ov_http_redirect_step(const std::string &from, const std::string &to, bool carries_secrets);

// Headers of every response, in the order received: each "\r\n" line that
// holds a colon gives a name (before the first colon) and a value (after
// it), both trimmed; a later line replaces an earlier one of the same name,
// names compared ignoring case. A line without a colon (a status line) gives
// its text with an empty value.
OvHttpHeaders ov_http_parse_headers(const OvBytes &raw);
