// Both decoders over arbitrary bytes, with the checks that hold for any
// input: the output fits the bound of the text's length, and whatever is
// encoded decodes back to itself in both alphabets. The libFuzzer target in
// ../fuzz calls it; the corpus replay test runs the saved corpus through it.
#pragma once

#include <base64Codec.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>

inline void fuzz_base64_decode(const uint8_t *data, size_t size)
{
  const char *text = reinterpret_cast<const char *>(data);
  std::string out, url, back;
  base64::decode(text, size, out);
  base64::decode_url(text, size, url);
  if (out.size() > size * 3 / 4 || url.size() > size * 3 / 4)
    abort();
  base64::encode(data, size, back);
  base64::decode(back.data(), back.size(), out);
  if (out != std::string(text, size))
    abort();
  base64::encode_url(data, size, back);
  base64::decode_url(back.data(), back.size(), url);
  if (url != std::string(text, size))
    abort();
}
