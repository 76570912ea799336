// ISO-8601 text for millisecond time stamps (milliseconds since 1970-01-01 UTC).
#pragma once

#include <stddef.h>
#include <stdint.h>

// "YYYY-MM-DDTHH:MM:SS[.mmm]Z"; a value of 0 or less gives the epoch. A
// buffer too small fails a check and receives the text cut short.
void iso8601_format(int64_t ms, char *buf, size_t size);
// Accepts YYYY, YYYY-MM, YYYY-MM-DD or YYYYMMDD, optionally followed by
// "T" and a time (hh[[:]mm[[:]ss[(.|,)fraction]]]) with an optional zone
// (Z, +hh[[:]mm], -hh[[:]mm]). Returns 0 for text that is not accepted and
// for moments before the epoch.
uint64_t iso8601_parse(const char *text);
