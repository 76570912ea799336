// Trace mode: libcurl's debug stream and the client's traced lines. Secrets
// never reach the log: the values of credential and cookie headers are
// replaced, and bodies are logged by their length only.
#pragma once

#include <curl/curl.h>
#include <util/kvl_log.h>

#include <string>
#include <string_view>

namespace httprequests
{
constexpr int LOGTAG_HTTP = make_log_tag('H', 'T', 'T', 'P');

// Authorization, Proxy-Authorization, X-API-Key, Cookie and Set-Cookie,
// without regard to case.
bool is_secret_header(std::string_view name);
// The header text line by line, each secret header's value as "<redacted>".
std::string redact_header_text(std::string_view text);
// The CURLOPT_DEBUGFUNCTION of every request.
int trace_curl(CURL *handle, curl_infotype type, char *data, size_t size, void *user);
} // namespace httprequests
