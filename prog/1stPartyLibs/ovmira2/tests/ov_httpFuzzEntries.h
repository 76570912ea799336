// Entry points shared by the libFuzzer targets of the HTTP layer (../fuzz)
// and by the test that replays their saved corpora: the answer-header
// reader, the package server's answer reader and the multipart builder,
// whose output is read back here. Each traps when a property fails.
#pragma once

#include "ov_http.h"
#include "ov_httpCurl.h"
#include "ov_ovpmaster.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <strings.h>

#define OV_HTTP_FUZZ_CHECK(cond) \
  do                             \
  {                              \
    if (!(cond))                 \
      __builtin_trap();          \
  } while (0)

inline void fuzz_http_headers(const uint8_t *data, size_t size)
{
  const OvHttpHeaders headers = ov_http_parse_headers(OvBytes(data, data + size));
  size_t total = 0;
  for (const auto &h : headers)
  {
    // Names never hold the colon they were cut at; nothing is invented.
    OV_HTTP_FUZZ_CHECK(h.first.find(':') == std::string::npos);
    OV_HTTP_FUZZ_CHECK(h.first.find("\r\n") == std::string::npos && h.second.find("\r\n") == std::string::npos);
    total += h.first.size() + h.second.size();
  }
  OV_HTTP_FUZZ_CHECK(total <= size);
}

inline void fuzz_ovpmaster_answer(const uint8_t *data, size_t size)
{
  for (bool http : {false, true})
  {
    OvpmasterGetFile::allowHttpFiles(http);
    std::string digest, url;
    const OvpmasterGetFile::Answer kind = OvpmasterGetFile::readAnswer(OvBytes(data, data + size), digest, url);
    if (kind != OvpmasterGetFile::Answer::Usable)
      continue;
    OV_HTTP_FUZZ_CHECK(digest.size() == 32 && digest.find_first_not_of("0123456789abcdef") == std::string::npos);
    OV_HTTP_FUZZ_CHECK(strncasecmp(url.c_str(), "https://", 8) == 0 || http);
    OV_HTTP_FUZZ_CHECK(url.find('\n') == std::string::npos);
  }
  OvpmasterGetFile::allowHttpFiles(false);
}

// The input is cut at 0xFF bytes into name, file name and data triples.
inline void fuzz_multipart(const uint8_t *data, size_t size)
{
  OvHttp::HttpReq::Parts parts;
  std::string pieces[3];
  int at = 0;
  for (size_t i = 0; i <= size; i++)
  {
    if (i < size && data[i] != 0xFF)
    {
      pieces[at] += char(data[i]);
      continue;
    }
    if (++at == 3 || i == size)
    {
      // The transfer refuses such names before anything is sent.
      if (pieces[0].find_first_of("\r\n\"") != std::string::npos ||
          pieces[1].find_first_of("\r\n\"") != std::string::npos)
        return;
      parts[pieces[0]] = {pieces[1], OvBytes(pieces[2].begin(), pieces[2].end())};
      pieces[0] = pieces[1] = pieces[2] = "";
      at = 0;
    }
  }
  OvHttp::HttpReq req("https://h/", parts, 1, 1, nullptr);
  OvBytes body;
  std::string boundary;
  req.multipartBody(body, boundary);
  // Read it back: each part sits between "--boundary\r\n" and "\r\n--boundary".
  const std::string text(body.begin(), body.end());
  const std::string delimiter = "--" + boundary;
  size_t pos = 0;
  for (const auto &part : parts)
  {
    OV_HTTP_FUZZ_CHECK(text.compare(pos, delimiter.size() + 2, delimiter + "\r\n") == 0);
    const size_t header_end = text.find("\r\n\r\n", pos);
    OV_HTTP_FUZZ_CHECK(header_end != std::string::npos);
    const size_t data_start = header_end + 4;
    const size_t next = text.find("\r\n" + delimiter, data_start);
    OV_HTTP_FUZZ_CHECK(next != std::string::npos);
    OV_HTTP_FUZZ_CHECK(text.compare(data_start, next - data_start, std::string(part.second.data.begin(),
                                                                     part.second.data.end())) == 0);
    pos = next + 2;
  }
  OV_HTTP_FUZZ_CHECK(parts.empty() ? text.empty() : text.substr(pos) == delimiter + "--\r\n");
}
