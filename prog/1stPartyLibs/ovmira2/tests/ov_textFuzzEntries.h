// Entry points shared by the libFuzzer targets of the UTF converters and the
// URL helpers (../fuzz) and by the test that replays their saved corpora.
// Each checks properties that hold for any input and traps when one fails.
#pragma once

#include "ov_text.h"
#include "ov_url.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <string>

#define OV_FUZZ_CHECK(cond) \
  do                        \
  {                         \
    if (!(cond))            \
      __builtin_trap();     \
  } while (0)

inline void fuzz_ov_utf(const uint8_t *data, size_t size)
{
  // As UTF-8: the mended text is valid, so it survives a second round unchanged.
  const std::string bytes((const char *)data, size);
  const std::u16string wide = ov_utf8_to_wide(bytes);
  OV_FUZZ_CHECK(wide.size() <= size);
  const std::string utf8 = ov_wide_to_utf8(wide);
  OV_FUZZ_CHECK(ov_utf8_to_wide(utf8) == wide);
  OV_FUZZ_CHECK(ov_utf8_length(bytes) <= size);
  // As UTF-16: only lone surrogate halves change, each into U+FFFD.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  const std::u16string back = ov_utf8_to_wide(ov_wide_to_utf8(units));
  OV_FUZZ_CHECK(back.size() == units.size());
  for (size_t i = 0; i < units.size(); ++i)
    OV_FUZZ_CHECK(back[i] == units[i] || (back[i] == 0xFFFD && units[i] >= 0xD800 && units[i] <= 0xDFFF));
}

inline void fuzz_ov_url(const uint8_t *data, size_t size)
{
  // The URL, then after a NUL the piece that is added or swapped in.
  const char *text = (const char *)data;
  const char *nul = (const char *)memchr(data, 0, size);
  const std::string url(text, nul ? size_t(nul - text) : size);
  const std::string piece = nul ? std::string(nul + 1, size - url.size() - 1) : std::string("h");

  int start = 0, end = 0;
  ov_url_host_span(url, start, end);
  OV_FUZZ_CHECK(url.empty() ? start == -1 && end == -1 : 0 <= start && start <= end && size_t(end) <= url.size());
  const std::string host = ov_url_host(url), scheme_and_host = ov_url_scheme_and_host(url), path = ov_url_path(url);
  OV_FUZZ_CHECK(url.compare(0, scheme_and_host.size(), scheme_and_host) == 0);
  OV_FUZZ_CHECK(path.size() <= url.size() && url.compare(url.size() - path.size(), path.size(), path) == 0);
  OV_FUZZ_CHECK(ov_url_scheme(url).size() <= url.size());
  std::string swapped = url;
  ov_url_replace_host(swapped, piece);
  OV_FUZZ_CHECK(url.empty() ? swapped.empty() : swapped.size() == url.size() - host.size() + piece.size());
  std::string joined = url, queried = url, schemed = url;
  ov_url_append_path(joined, piece);
  ov_url_append_query(queried, piece);
  ov_url_set_scheme(schemed, piece);
  OV_FUZZ_CHECK(joined.size() <= url.size() + piece.size() + 1 && joined.compare(0, url.size(), url) == 0);
  OV_FUZZ_CHECK(queried.size() <= url.size() + piece.size() + 1 && queried.compare(0, url.size(), url) == 0);
  OV_FUZZ_CHECK(schemed.find("://") != std::string::npos);
  const std::string encoded = ov_url_encode(url);
  OV_FUZZ_CHECK(encoded.size() >= url.size() && encoded.size() <= 3 * url.size());
  for (char c : encoded)
    OV_FUZZ_CHECK(c == '%' || c == '+' || c == '.' || isalnum((unsigned char)c));
}
