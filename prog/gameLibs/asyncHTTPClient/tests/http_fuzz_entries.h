// The fuzz entry of the response-header parser, shared by the libFuzzer
// target and the corpus replay. Input: header lines separated by LF (each
// line keeps its LF, as libcurl hands them over with CRLF).
#pragma once

#include <asyncHTTPClient.h>

#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include <string_view>
#include <vector>

inline void fuzz_response_headers(const uint8_t *data, size_t size)
{
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> lines;
  while (!text.empty())
  {
    size_t end = text.find('\n');
    size_t len = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  httprequests::ResponseHeaders h;
  h.parse(lines.data(), lines.size());
  // Sorted and unique without regard to case, every value found again,
  // none empty, none holding the line end.
  for (const auto *p = h.begin(); p != h.end(); p++)
  {
    if (p->second.empty() || p->second.find("\r\n") != std::string_view::npos || p->second[0] == ' ')
      abort();
    if (h.find(p->first) != &p->second)
      abort();
    if (p + 1 != h.end())
    {
      std::string_view a = p->first, b = p[1].first;
      int c = strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
      if (c > 0 || (c == 0 && a.size() >= b.size()))
        abort();
    }
  }
}
