// The online library's log. Every line of the online library, the account
// session and the download engine goes through ov_log; a program installs
// one sink at start-up and the log hands it each finished line. All writers
// are serialised on one process-wide lock, so lines from different threads
// never interleave; the sink is always called with that lock held.
#pragma once

#include <stdarg.h>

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
