// The codecs as entries taking arbitrary bytes. The libFuzzer targets in
// ../fuzz call them, and the corpus replay test runs the saved corpora
// through them in every ordinary build. A document that reads is written
// back, read again and written again: the writings must agree. (JSON text
// with invalid UTF-8 is written with U+FFFD, which may reorder or merge its
// keys, so there the second and third writings must be the same.)
#pragma once

#include "ov_bencode.h"
#include "ov_json.h"
#include "ov_log.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>

inline void fuzz_bencode(const uint8_t *data, size_t size)
{
  OvBencoder b;
  std::vector<uint8_t> digest;
  if (!b.parseKeepInfo(std::vector<uint8_t>(data, data + size), digest))
    return;
  if (!digest.empty() && digest.size() != 20)
    abort();
  std::string first, second;
  if (!b.encode(first, b.root))
    abort(); // everything the reader makes can be written
  OvBencoder again;
  if (!again.parseString(first) || !again.encode(second, again.root) || first != second)
    abort();
}

inline void fuzz_json(const uint8_t *data, size_t size)
{
  OvLogSink previous = ov_log_set_sink(nullptr); // floats cannot be written
  OvJsoner j;
  std::string first, second, third;
  if (j.parseBytes(data, size) && j.encode(first, j.root))
  {
    OvJsoner again, third_time;
    if (!again.parseString(first) || !again.encode(second, again.root))
      abort();
    if (!third_time.parseString(second) || !third_time.encode(third, third_time.root) || second != third)
      abort();
  }
  ov_log_set_sink(previous);
}
