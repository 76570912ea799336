// The masked log dump and the version-note reader, each as one entry taking
// arbitrary bytes. The libFuzzer targets in ../fuzz call them, and the corpus
// replay test runs the saved corpora through them in every ordinary build.
#pragma once

#include "ov_log.h"

#include <fileVersion.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// A dump piece is at most 1024 characters, its newline and whatever one
// replacement text adds; anything longer is a fault, whatever the body.
inline void fuzz_check_piece(const char *text)
{
  if (strlen(text) > 1024 + 1 + 96)
    abort();
}

// The first byte picks the key set and the newline switch; the rest is the
// body.
inline void fuzz_log_dump_masked(const uint8_t *data, size_t size)
{
  static const OvLogMaskKey keys[] = {{"jwt", 0}, {"*token", 2}, {"tag", 10}, {"", 1}, {"*", 3}, {nullptr, 0}};
  if (size == 0)
    return;
  const OvLogSink previous = ov_log_set_sink(fuzz_check_piece);
  ov_log_set_newline(data[0] & 1);
  const uint8_t *body = data + 1;
  const size_t length = size - 1;
  switch ((data[0] >> 1) % 3)
  {
    case 0: ov_log_http_body(body, length, "application/json"); break;
    case 1: ov_log_dump_masked(body, length, keys, int(sizeof(keys) / sizeof(keys[0]))); break;
    default: ov_log_dump(body, length); break;
  }
  ov_log_set_newline(true);
  ov_log_set_sink(previous);
}

inline void fuzz_file_version(const uint8_t *data, size_t size)
{
  FileVersion v;
  file_version_parse(data, size, v);
}
