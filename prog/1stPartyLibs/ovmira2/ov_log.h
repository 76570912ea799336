// The online library's log. Every line of the online library, the account
// session and the download engine goes through ov_log; a program installs
// one sink at start-up and the log hands it each finished line. All writers
// are serialised on one process-wide lock, so lines from different threads
// never interleave; the sink is always called with that lock held.
#pragma once

#include <stdarg.h>
#include <stddef.h>

typedef void (*OvLogSink)(const char *text);

// A printf-style line, of any length. An empty text reaches no sink.
// Any thread.
void ov_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with an argument list already taken by a variadic caller.
void ov_log_line(const char *fmt, va_list args);

// The line writer: adds the thread prefix when that switch is on, hands the
// line to the sink, then "\n" when the newline switch is on. Ignores a null
// or empty text. Callers hold the log lock (ov_log_lock).
void ov_log_prefix_thread(const char *text);

// Stores a new sink under the log lock and returns the one it replaced; the
// first sink of a process is the debug output. A null sink silences the log.
OvLogSink ov_log_set_sink(OvLogSink sink);

// While on (the default), every line is followed by a separate "\n".
void ov_log_set_newline(bool on);
// While on (off by default), every line starts with "[Thread %d] ".
void ov_log_set_thread_prefix(bool on);

// The process-wide log lock, for writers that send several pieces at once.
void ov_log_lock();
void ov_log_unlock();

// A key whose values a masked dump hides. The name compares ignoring ASCII
// case; a name that begins with '*' matches every key that ends with the rest
// ("*token" matches "token", "stoken" and "id_token"). Mode 0 or 1 replaces
// the whole value by its length; a mode m of 2 or more keeps the first
// L / m + L % 2 bytes of a value of L bytes and stars the rest.
struct OvLogMaskKey
{
  const char *name;
  int mode;
};

// Dumps at most the first 1024 bytes of a body in pieces of at most 1024
// characters, control bytes other than a line feed as blanks; the last piece
// gets the newline when that switch is on. Nothing for a null or empty body.
void ov_log_dump(const void *data, size_t length);

// Dumps a body as one line of at most about 1024 characters (every byte of 32
// or less is a blank) with the values of the given keys masked wherever they
// stand: JSON members ("key" : value, string or not, escaped quotes inside
// string values, and members of JSON held in an escaped string), form and
// query fields (key=value, up to '&'), header lines (Key: value, up to the
// end of the line) and multipart parts (name="key", the value up to the
// next delimiter). Without keys it is ov_log_dump. Never reads past
// `length`.
void ov_log_dump_masked(const void *data, size_t length, const OvLogMaskKey *keys, int key_count);

// The dump of every answer body of the HTTP transfer, between two "=======" lines.
// Every credential is hidden, whatever the content type says the body is:
// passwords, every kind of token, jwt, gsid, signs and signatures, two-step
// codes and tickets, Authorization and Cookie values; the login is replaced by its length and a
// tag keeps a tenth. The content type is kept for the callers' sake only.
void ov_log_http_body(const void *data, size_t length, const char *content_type);
