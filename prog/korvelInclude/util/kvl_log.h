// The debug log.
//
// One text log per program: a main log file (or "*" for the standard
// output), a copy of every record to the console handle, and a side file
// that collects the fatal records. Every thread may log; a record is one
// call with a level, a format and typed arguments.
#pragma once

#include <util/kvl_safeArg.h>
#include <stddef.h>
#include <stdint.h>

enum
{
  LOGLEVEL_FATAL = 0,
  LOGLEVEL_ERR = 1,
  LOGLEVEL_WARN = 2,
  LOGLEVEL_DEBUG = 3,
  LOGLEVEL_REMARK = 4,
  LOGLEVEL_NONE = -1,
};

// A level code above 4 is a four-character tag, first character lowest.
constexpr int make_log_tag(char a, char b, char c, char d)
{
  return int(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24);
}
// The tag that also carries the error tag "[E] ".
constexpr int LOGTAG_D3DE = make_log_tag('D', '3', 'D', 'E');
constexpr int LOGTAG_LAG = make_log_tag('L', 'A', 'G', ' ');

// Sets the log up (see the log's documentation); path null: no main log.
void start_classic_debug_system(const char *path, bool time_stamps = true, bool clock_time = false, int fraction_digits = 0,
  bool append = false);

void log_message(int level, const char *fmt, const KorvelSafeArg *args, int count);
void log_printf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

template <class... A>
inline void logmessage(int level, const char *fmt, const A &...a)
{
  if constexpr (sizeof...(A) == 0)
    log_message(level, fmt, nullptr, 0);
  else
  {
    const KorvelSafeArg args[] = {KorvelSafeArg(a)...};
    log_message(level, fmt, args, int(sizeof...(A)));
  }
}
template <class... A>
inline void logerr(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_ERR, fmt, a...);
}
template <class... A>
inline void logwarn(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_WARN, fmt, a...);
}
template <class... A>
inline void logdbg(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_DEBUG, fmt, a...);
}

// Source location (leading ".", "/", "\\" skipped) for the thread's next record.
void debug_set_source_location(const char *file, int line, const char *unused, bool ends_line);
// The next record of this thread does not end its line when ends_line is false.
void debug_set_line_end(bool ends_line);
void debug_checkpoint(const char *file, int line);
void debug_enable_level_files(bool on);
void debug_set_autoflush(bool on);
void debug_flush_logs();
// The crash path's flush: writes what the main stream holds in its buffer
// straight to its file, without the log lock or the C library's stream
// functions (async-signal-safe). What was written leaves the buffer, so a
// second call writes only what was buffered since.
void debug_write_buffered_log_raw();
// The crash path's record: "[D] ", the text and a line end appended to the
// main log file with write(2) alone (async-signal-safe); after
// debug_write_buffered_log_raw, so it follows the records before it.
void debug_append_raw_record(const char *text, size_t len);
void debug_close_logs();
void flush_all_std_and_debug();
const char *get_log_filename();
const char *get_log_directory();
// The crash-dump base path (the main log path); empty once a dump was written.
const char *get_crash_dump_base_path();
void clear_crash_dump_base_path();
// Name shown in the calling thread's first log line.
void set_log_thread_name(const char *name);
int print_build_stamp(char *buf, int size, const char *suffix);

// A hook that sees every record made with typed arguments (logmessage and
// its forms; log_printf records pass it by), on the logging thread, before
// the record is written: the level or tag, the format and its arguments,
// and the source location set for the record (null and 0 without one). The
// log ignores its result. A hook that logs itself must guard against its own
// records.
typedef int (*LogHookFn)(int level, const char *fmt, const KorvelSafeArg *args, int count, const char *file, int line);
// Installs the process-wide hook (null: none) and returns the one it
// replaced, in one atomic exchange; a new hook chains to the old one itself.
LogHookFn debug_set_log_hook(LogHookFn hook);

// Flushes the log and reads, under the log lock, at most `count` bytes from
// the end of the current log file into `buffer`: the number of bytes read,
// 0 without a log file or when it cannot be read.
size_t read_log_tail(char *buffer, size_t count);

// Hook of the delayed actions that reports a late action; the default logs
// "WARNING: %s lag %.1fms" under the LAG tag.
extern void (*log_lag_warning_hook)(const char *name, double lag_ms);
