/*
 * Turns libcurl's debug events into log lines. trace_curl sorts the events by kind: data events
 * give a byte count, the incoming ones thinned out by sample_incoming, and header events go
 * through redact_header_text, which asks is_secret_header about each name. Other text is logged as
 * it came unless it mentions a cookie. The sampler's counter is the only state kept between calls.
 */
#include "httpTrace.h"

#include <util/kvl_log.h>

#include <stdint.h>
#include <string.h>
#include <strings.h>

namespace httprequests
{
namespace
{
// Incoming data entries are frequent; one in about twenty is logged.
uint32_t sampler_state = 1234567;

bool sample_incoming()
{
  // The lowest bit of the folded value is dropped before the test: 40 and 41 both become 20 and
  // are logged, 42 becomes 21 and is not.
  sampler_state += 0x9E3779B9u;
  uint32_t h = sampler_state ^ (sampler_state >> 16);
  uint64_t p = uint64_t(h) * 0x21F0AAADu;
  uint32_t folded = uint32_t(p >> 32) ^ uint32_t(p);
  return (folded >> 1) % 20 == 0;
}

const char *kind_name(curl_infotype type)
{
  switch (type)
  {
    case CURLINFO_TEXT: return "CURLINFO_TEXT";
    case CURLINFO_HEADER_IN: return "CURLINFO_HEADER_IN";
    case CURLINFO_HEADER_OUT: return "CURLINFO_HEADER_OUT";
    case CURLINFO_DATA_IN: return "CURLINFO_DATA_IN";
    case CURLINFO_DATA_OUT: return "CURLINFO_DATA_OUT";
    case CURLINFO_SSL_DATA_IN: return "CURLINFO_SSL_DATA_IN";
    case CURLINFO_SSL_DATA_OUT: return "CURLINFO_SSL_DATA_OUT";
    case CURLINFO_END: return "CURLINFO_END";
    default: return "";
  }
}
} // namespace

bool is_secret_header(std::string_view name)
{
  // The sizes are compared first, so only whole names match and strncasecmp stays inside a view
  // that may lack a terminating null.
  for (const char *secret : {"Authorization", "Proxy-Authorization", "X-API-Key", "Cookie", "Set-Cookie"})
    if (name.size() == strlen(secret) && strncasecmp(name.data(), secret, name.size()) == 0)
      return true;
  return false;
}

std::string redact_header_text(std::string_view text)
{
  std::string out;
  while (!text.empty())
  {
    size_t end = text.find('\n');
    // The newline stays with its line, so even a blank line shortens the rest and the loop ends. A
    // last line without one takes all that is left.
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && is_secret_header(line.substr(0, colon)))
    {
      out.append(line.substr(0, colon + 1));
      out.append(" <redacted>\r\n");
    }
    else
      out.append(line);
  }
  return out;
}

int trace_curl(CURL *, curl_infotype type, char *data, size_t size, void *)
{
  switch (type)
  {
    case CURLINFO_DATA_IN:
    case CURLINFO_SSL_DATA_IN:
      if (!sample_incoming())
        return 0;
      [[fallthrough]];
    case CURLINFO_DATA_OUT:
    case CURLINFO_SSL_DATA_OUT:
      logmessage(LOGTAG_HTTP, "[http] %s %d bytes", kind_name(type), int(size));
      return 0;
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
    {
      std::string text = redact_header_text(std::string_view(data, size));
      // The last character, normally the newline, is left off.
      int len = text.size() > 1 ? int(text.size() - 1) : 0;
      logmessage(LOGTAG_HTTP, "[http] %s %.*s", kind_name(type), len, text.c_str());
      return 0;
    }
    default:
    {
      // libcurl's cookie engine narrates every cookie with its value.
      if (memmem(data, size, "cookie", 6) || memmem(data, size, "Cookie", 6))
      {
        logmessage(LOGTAG_HTTP, "[http] %s %s", kind_name(type), "<cookie text redacted>");
        return 0;
      }
      // libcurl does not null-terminate data, so the print is bounded by this length.
      int len = size > 1 ? int(size - 1) : 0;
      logmessage(LOGTAG_HTTP, "[http] %s %.*s", kind_name(type), len, data);
      return 0;
    }
  }
}
} // namespace httprequests
