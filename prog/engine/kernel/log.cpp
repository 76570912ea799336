// The debug log (see kvl_log.h).
//
// A record is built outside the log lock in the caller's buffer (on the
// stack up to 8 KiB), then written under the lock to the console handle and
// to the main stream. The stream is opened, written, flushed and closed
// only under the lock, and opened once, on the first record that needs it.
// Fatal records are also appended to the ".fatal" side file.
#include "kernelReport.h"
#include "sourcePath.h"

#include <util/kvl_log.h>
#include <util/kvl_reportHooks.h>
#include <util/kvl_fatal.h>
#include <util/kvl_timeBase.h>
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_critSec.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_fdWrite.h>
#include <osApiWrappers/kvl_threadId.h>

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr int MAX_PATH_CHARS = 4096;
constexpr size_t STACK_LINE_BUF = 8192;
constexpr size_t MAX_LINE = 1 << 20;       // longer records are cut
constexpr size_t FALLBACK_LINE = 16384;    // records that reach only the console
constexpr size_t FALLBACK_LINE_MAIN = 65536;

struct LogState
{
  char mainPath[MAX_PATH_CHARS] = "";
  char fatalPath[MAX_PATH_CHARS] = "";
  char folder[MAX_PATH_CHARS] = "";
  char crashDumpBase[MAX_PATH_CHARS] = "";
  // Atomic because has_main_stream and debug_write_buffered_log_raw look at it without the lock.
  std::atomic<FILE *> stream{nullptr};
  bool mayOpen = false;
  bool threadNumbering = false;
  bool timeStamps = true;
  bool clockTime = false;
  int clockH = 0, clockM = 0, clockS = 0;
  int clockMsecAtSecond = 0;
  int fractionDigits = 0;
  bool append = false;
  bool fileExisted = false;
  bool afterClose = false;
  const char *openMode = "wb";
  bool levelFiles = true;
  bool autoflush = false;
  // Starts at 2 because 1 marks the thread that started the log. Prefixes show the number less
  // one, so the first worker appears as $01.
  std::atomic<int> nextThreadNumber{2};
  CritSecStorage lock;
};

LogState &state()
{
  // Built on first use, so log calls from other static constructors find a constructed state
  // whatever the initialization order.
  static LogState s;
  return s;
}

// Set once the lock exists. Until then write_record drops records, since it would have no lock to
// take.
std::atomic<bool> ctors_inited{false};

struct LogCtor
{
  LogCtor()
  {
    create_critical_section(state().lock, "log");
    ctors_inited = true;
  }
} log_ctor;

// What a thread has announced about its next record. It is per thread so that a location set by
// one thread cannot end up on a record of another. write_record uses it once and then clears it.
struct ThreadLogState
{
  const char *sourceFile = nullptr;
  int sourceLine = 0;
  bool lineContinues = false;
  // The thread's previous record ended without a newline, so the next one continues that line and
  // gets no time stamp.
  bool lineOpen = false;
  int number = 0;
};
thread_local ThreadLogState tls;

void default_lag_warning(const char *name, double lag_ms)
{
  logmessage(LOGTAG_LAG, "WARNING: %s lag %.1fms", name, lag_ms);
}

void write_locked(FILE *f, const char *text, size_t len)
{
  debug_output_text(text, len);
  if (f)
    fwrite(text, 1, len, f);
}

// The main stream, opened when none is open. Called under the log lock: one
// opener at a time, so a second thread never opens (and, in write mode,
// truncates) the file again, and a stream is never closed under a writer.
FILE *locked_stream()
{
  LogState &s = state();
  if (FILE *f = s.stream.load())
    return f;
  // With no path set, records go to the console alone, through write_fallback.
  if (!s.mayOpen || !s.mainPath[0])
    return nullptr;
  FILE *f;
  if (s.mainPath[0] == '*')
    f = stdout;
  else
  {
    make_path_folders(s.mainPath);
    f = fopen(s.mainPath, s.openMode);
    if (!f)
      return nullptr;
  }
  s.stream.store(f);
  if (s.append && s.fileExisted)
    write_locked(f, "\n-------\n\n", 11);
  // A stream reopened after debug_close_logs belongs to the same run, so it does not repeat the
  // build stamp.
  if (!s.afterClose)
  {
    char stamp[256];
    int n = print_build_stamp(stamp, sizeof(stamp), "\n\n");
    write_locked(f, stamp, size_t(n));
  }
  return f;
}

// Opens the file on the first record that needs it. The usual case, a stream already open, costs
// one atomic load and no lock.
bool has_main_stream()
{
  LogState &s = state();
  if (s.stream.load())
    return true;
  ScopedCritSec guard(s.lock);
  return locked_stream() != nullptr;
}

void close_locked_stream()
{
  // The pointer is taken out before the close, so a lookup after this point finds no stream rather
  // than a closed one. stdout is only flushed, as the rest of the process still uses it.
  if (FILE *f = state().stream.exchange(nullptr))
  {
    if (f == stdout)
      fflush(f);
    else
      fclose(f);
  }
}

char level_letter(int level)
{
  switch (level)
  {
    case LOGLEVEL_FATAL: return 'F';
    case LOGLEVEL_ERR: return 'E';
    case LOGLEVEL_WARN: return 'W';
    case LOGLEVEL_REMARK: return 'R';
    default: return 0;
  }
}

// Levels 0 to 4 become a bracketed letter. Other values are read as four characters packed lowest
// byte first, with zero bytes shown as spaces: 0x4241 gives "AB" and two spaces.
void tag_chars(int level, char tag[4])
{
  if (level >= 0 && level <= 4)
  {
    tag[0] = '[';
    tag[1] = level == LOGLEVEL_DEBUG ? 'D' : level_letter(level);
    tag[2] = ']';
    tag[3] = ' ';
    return;
  }
  for (int i = 0; i < 4; i++)
  {
    char c = char((uint32_t(level) >> (8 * i)) & 0xFF);
    tag[i] = c ? c : ' ';
  }
}

// The text part of a record: typed arguments or a C variable list.
struct RecordText
{
  const char *fmt;
  const KorvelSafeArg *args = nullptr;
  int count = 0;
  va_list *ap = nullptr;

  size_t measure() const
  {
    if (!ap)
      return KorvelSafeArg::count_len(fmt, args, count);
    // Formatting consumes a variable list, and write_record formats twice, in measure and then in
    // print. Each pass therefore works on a copy and leaves the original untouched.
    va_list copy;
    va_copy(copy, *ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    return n > 0 ? size_t(n) : 0;
  }
  size_t print(char *buf, size_t room) const
  {
    if (room == 0)
      return 0;
    if (!ap)
      return size_t(KorvelSafeArg::print_fmt(buf, int(room > INT32_MAX ? INT32_MAX : room), fmt, args, count));
    va_list copy;
    va_copy(copy, *ap);
    int n = vsnprintf(buf, room, fmt, copy);
    va_end(copy);
    // vsnprintf returns the length the full text would have had. For a text of 25 characters in a
    // room of 10, the 9 characters really stored are reported.
    return n < 0 ? 0 : size_t(n) < room ? size_t(n) : room - 1;
  }
};

// Prefix of a record: thread line, time, tags and source location.
size_t build_prefix(char *buf, size_t size, int level, bool withTime, int msec)
{
  LogState &s = state();
  char tag[4];
  tag_chars(level, tag);
  // Relies on write_record having given the thread its number before the prefix is built.
  bool numbered = s.threadNumbering && !is_main_thread() && tls.number > 1;
  int shown = tls.number - 1;
  size_t len = 0;
  auto add = [&](const char *fmt, auto... a) {
    if (len < size)
      len += size_t(kvl_snprintf(buf + len, int(size - len), fmt, a...));
  };
  // Time since the time base, in seconds and hundredths: 12345 ms prints as " 12.34".
  if (withTime && !s.clockTime)
  {
    if (numbered)
      add("%3d.%02d %c%c%c%c $%02X ", msec / 1000, (msec % 1000) / 10, tag[0], tag[1], tag[2], tag[3], shown);
    else
      add("%3d.%02d %c%c%c%c ", msec / 1000, (msec % 1000) / 10, tag[0], tag[1], tag[2], tag[3]);
  }
  else if (withTime)
  {
    // clockMsecAtSecond is the timer's value when the starting wall-clock second began. If the log
    // started at 12:00:07.250 with the timer at 5300, it is 5050. A record at 6100 then has 1050
    // ms elapsed and shows 12:00:08, with 50 ms as its fraction.
    int elapsed = msec - s.clockMsecAtSecond;
    int secs = s.clockH * 3600 + s.clockM * 60 + s.clockS + (elapsed >= 0 ? elapsed / 1000 : 0);
    // The hour wraps at midnight: a start at 23:59:59 plus two seconds is 86401 seconds, shown as
    // 0:00:01.
    int h = (secs / 3600) % 24, m = (secs / 60) % 60, sec = secs % 60;
    if (s.fractionDigits)
    {
      int withinSecond = elapsed >= 0 ? elapsed % 1000 : 0;
      // 347 ms becomes 3, 34 or 347 for one, two or three digits. The zero-padded width below
      // keeps 7 ms as 007 with three digits.
      int frac = s.fractionDigits == 1 ? withinSecond / 100 : s.fractionDigits == 2 ? withinSecond / 10 : withinSecond;
      add("%2d:%02d:%02d.%0*d", h, m, sec, s.fractionDigits, frac);
    }
    else
      add("%2d:%02d:%02d", h, m, sec);
    if (numbered)
      add(" %c%c%c%c $%02X ", tag[0], tag[1], tag[2], tag[3], shown);
    else
      add(" %c%c%c%c ", tag[0], tag[1], tag[2], tag[3]);
  }
  else if (level != LOGLEVEL_DEBUG)
    add("%c%c%c%c ", tag[0], tag[1], tag[2], tag[3]);
  if (level == LOGTAG_D3DE)
    add("%c%c%c%c ", '[', 'E', ']', ' ');
  if (tls.sourceFile)
    add(". %s,%d: ", tls.sourceFile, tls.sourceLine);
  return len < size ? len : size - 1;
}

// Opens, writes and closes the file for each fatal record, without stdio buffering, so nothing of
// the record waits in the process if it ends right after.
void append_fatal_file(const char *line, size_t len)
{
  LogState &s = state();
  if (!s.levelFiles || !s.fatalPath[0])
    return;
  // Readable by its user only, as the dump it goes with.
  const int fd = open(s.fatalPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0)
  {
    write_all(fd, line, len);
    close(fd);
  }
}

// Handles records that have no main stream, for example before start_classic_debug_system. They
// carry the level letter but no time, thread number or source location.
void write_fallback(int level, const RecordText &text)
{
  size_t cap = is_main_thread() ? FALLBACK_LINE_MAIN : FALLBACK_LINE;
  // The 8 spare bytes leave room for the newline after a text that fills the cap. The stack buffer
  // below gives up 8 bytes for the same reason.
  char *buf = static_cast<char *>(malloc(cap + 8));
  // With the memory exhausted (the very reason of many fatal records) the
  // record still goes out, cut to what the stack holds.
  char stackBuf[STACK_LINE_BUF];
  if (!buf)
  {
    buf = stackBuf;
    cap = sizeof(stackBuf) - 8;
  }
  size_t len = 0;
  if (char c = level_letter(level))
  {
    memcpy(buf, "[X] ", 4);
    buf[1] = c;
    len = 4;
  }
  len += text.print(buf + len, cap - len);
  if (!tls.lineContinues)
    buf[len++] = '\n';
  ScopedCritSec guard(state().lock);
  debug_output_text(buf, len);
  if (buf != stackBuf)
    free(buf);
}

void write_record(int level, const RecordText &text)
{
  if (!ctors_inited || level == LOGLEVEL_NONE)
    return;
  LogState &s = state();
  if (!has_main_stream())
  {
    write_fallback(level, text);
  }
  else
  {
    // The rest of a line left open by the previous record must not get a time stamp in its middle.
    bool withTime = s.timeStamps && !tls.lineOpen;
    int msec = withTime ? get_time_msec() : 0;
    char stackBuf[STACK_LINE_BUF];
    char *buf = stackBuf;
    size_t cap = sizeof(stackBuf);

    char threadLine[96];
    size_t threadLineLen = 0;
    // A thread is numbered at its first record. For a worker, that record is preceded by a line
    // that ties the $ number to the thread's name.
    if (s.threadNumbering && tls.number == 0)
    {
      tls.number = is_main_thread() ? 1 : s.nextThreadNumber.fetch_add(1);
      if (!is_main_thread())
        threadLineLen = size_t(kvl_snprintf(threadLine, sizeof(threadLine), "---$%02X %s ---\n", tls.number - 1, log_thread_name()));
    }

    char prefix[512];
    size_t prefixLen = build_prefix(prefix, sizeof(prefix), level, withTime, msec);
    size_t textLen = text.measure();
    // The two extra bytes are for the newline and the terminating zero.
    size_t needed = threadLineLen + prefixLen + textLen + 2;
    if (needed > cap)
    {
      // At least doubles the buffer: a need of 8200 bytes gets 16384, a need of 20000 gets 20016.
      // Beyond MAX_LINE the buffer stops growing and the print below cuts the text.
      size_t grown = needed + 16 > cap * 2 ? needed + 16 : cap * 2;
      cap = grown > MAX_LINE ? MAX_LINE : grown;
      buf = static_cast<char *>(malloc(cap));
      KVL_ASSERTF(buf, "newBuf");
      if (!buf)
        return;
    }
    size_t len = 0;
    memcpy(buf, threadLine, threadLineLen);
    len += threadLineLen;
    size_t p = prefixLen < cap - len - 1 ? prefixLen : cap - len - 1;
    memcpy(buf + len, prefix, p);
    len += p;
    // The room passed is one byte less than what is left. A text cut at room - 1 characters thus
    // leaves the last two bytes for the newline and the terminator.
    len += text.print(buf + len, cap - len - 1);
    if (!tls.lineContinues)
      buf[len++] = '\n';
    buf[len] = 0;
    {
      // The stream is taken again under the lock: it may have been closed
      // (and is then reopened for appending) since it was looked at.
      ScopedCritSec guard(s.lock);
      FILE *f = locked_stream();
      write_locked(f, buf, len);
      if (f && s.autoflush)
        fflush(f);
    }
    // The thread line is skipped, so the side file holds just the record itself.
    if (level == LOGLEVEL_FATAL)
      append_fatal_file(buf + threadLineLen, len - threadLineLen);
    if (buf != stackBuf)
      free(buf);
  }
  // The location and the continuation request apply to one record, so they are reset here. Whether
  // the line stayed open is remembered for this thread's next record.
  tls.lineOpen = tls.lineContinues;
  tls.sourceFile = nullptr;
  tls.sourceLine = 0;
  tls.lineContinues = false;
}
} // namespace

void (*log_lag_warning_hook)(const char *name, double lag_ms) = default_lag_warning;

namespace
{
std::atomic<LogHookFn> log_hook{nullptr};
} // namespace

// Returns the previous hook, so a caller can chain to it or put it back later.
LogHookFn debug_set_log_hook(LogHookFn hook) { return log_hook.exchange(hook); }

// The hook runs first, outside the log lock, and while the thread's source location is still set,
// since write_record clears it. It also sees records that write_record then drops.
void kernel_log_message(int level, const char *fmt, const KorvelSafeArg *args, int count)
{
  if (LogHookFn hook = log_hook.load())
    hook(level, fmt, args, count, tls.sourceFile, tls.sourceLine);
  RecordText text{fmt, args, count};
  write_record(level, text);
}

// The C-style entry. Its records do not pass through the log hook, which takes typed arguments.
void log_printf(int level, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  RecordText text{fmt};
  text.ap = &ap;
  write_record(level, text);
  va_end(ap);
}

// A path ending in "/" or "/#" names a folder, and the file name is made from the local time and
// the process id: for "logs/#" the first 4 characters are kept as the folder. A null or empty path
// leaves the main file unset. The file itself is opened later, by the first record.
void start_classic_debug_system(const char *path, bool time_stamps, bool clock_time, int fraction_digits, bool append)
{
  KVL_ASSERTF(ctors_inited, "debug_ctors_inited");
  LogState &s = state();
  char fileName[MAX_PATH_CHARS] = "";
  if (path)
  {
    size_t len = strlen(path);
    size_t folderLen = 0;
    bool isFolder = false;
    if (len >= 1 && path[len - 1] == '/')
      isFolder = true, folderLen = len - 1;
    else if (len >= 2 && path[len - 2] == '/' && path[len - 1] == '#')
      isFolder = true, folderLen = len - 2;
    if (isFolder)
    {
      time_t now = time(nullptr);
      tm lt;
      localtime_r(&now, &lt);
      int n = kvl_snprintf(fileName, sizeof(fileName), "%.*s/%04d_%02d_%02d_%02d_%02d_%02d__%d.%s", int(folderLen), path,
        lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, int(getpid()), "txt");
      KVL_ASSERTF(unsigned(n) < unsigned(sizeof(fileName)) - 1, "(unsigned)sprintf_result_len_ < (unsigned)sizeof(fn_storage) - 1");
    }
    else
      kvl_snprintf(fileName, sizeof(fileName), "%s", path);
  }

  {
    ScopedCritSec guard(s.lock);
    close_locked_stream();
  }
  // An empty first character means "not set" to the functions that use these paths, such as
  // locked_stream and append_fatal_file.
  s.mainPath[0] = s.fatalPath[0] = s.folder[0] = s.crashDumpBase[0] = 0;
  s.mayOpen = false;
  s.threadNumbering = false;
  s.afterClose = false;
  s.fileExisted = false;
  s.append = append;
  s.openMode = append ? "ab" : "wb";

  char cwd[MAX_PATH_CHARS];
  KVL_VERIFYF(getcwd(cwd, sizeof(cwd)) != NULL, "getcwd(buf, sizeof(buf)) != NULL");
  // An absolute log path gets its side file next to it. Otherwise fatal records go to "fatalerr"
  // in the current folder.
  if (fileName[0] && is_path_abs(fileName))
    kvl_snprintf(s.fatalPath, sizeof(s.fatalPath), "%s.fatal", fileName);
  else
    kvl_snprintf(s.fatalPath, sizeof(s.fatalPath), "%s/fatalerr", cwd);

  s.timeStamps = time_stamps;
  s.clockTime = clock_time;
  if (clock_time)
  {
    time_t now = time(nullptr);
    tm lt;
    localtime_r(&now, &lt);
    s.clockH = lt.tm_hour, s.clockM = lt.tm_min, s.clockS = lt.tm_sec;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    s.clockMsecAtSecond = get_time_msec() - int(ts.tv_nsec / 1000000);
    // A negative digit count means one digit, and anything above 3 is held at milliseconds.
    s.fractionDigits = fraction_digits == 0 ? 0 : fraction_digits < 0 ? 1 : fraction_digits > 3 ? 3 : fraction_digits;
  }

  if (fileName[0])
  {
    init_time_base(false);
    if (fileName[0] == '*' || is_path_abs(fileName))
      kvl_snprintf(s.mainPath, sizeof(s.mainPath), "%s", fileName);
    else
    {
      int n = kvl_snprintf(s.mainPath, sizeof(s.mainPath), "%s/%s", cwd, fileName);
      KVL_ASSERTF(unsigned(n) < unsigned(MAX_PATH_CHARS), "(unsigned)sprintf_result_len_ < (unsigned)KORVEL_MAX_PATH");
    }
    kvl_snprintf(s.crashDumpBase, sizeof(s.crashDumpBase), "%s", fileName);
    s.mayOpen = true;
    if (s.mainPath[0] != '*')
    {
      // Existence is noted here because opening in append mode creates the file. locked_stream
      // uses the answer to decide whether to write a separator.
      if (append)
        s.fileExisted = file_exists(s.mainPath);
      else
        unlink(s.mainPath);
      get_file_location(s.folder, s.mainPath);
    }
  }
  // Removes the side file of an earlier run, so that its presence tells of a fatal record in this
  // one.
  unlink(s.fatalPath);
  s.threadNumbering = true;
  // The calling thread takes number 1 and so gets neither a thread line nor a $ number.
  tls.number = 1;
  tls.lineOpen = false;
}

// Must be called on the same thread as the log call it describes, just before it, because the
// thread's next written record consumes these values.
void debug_set_source_location(const char *file, int line, const char *, bool ends_line)
{
  if (!ctors_inited)
    return;
  tls.sourceFile = skip_source_path_prefix(file);
  tls.sourceLine = line;
  tls.lineContinues = !ends_line;
}

void debug_set_line_end(bool ends_line) { tls.lineContinues = !ends_line; }

void debug_checkpoint(const char *file, int line) { logdbg("cp: %s,%d", skip_source_path_prefix(file), line); }

void debug_enable_level_files(bool on) { state().levelFiles = on; }

void debug_flush_logs()
{
  LogState &s = state();
  ScopedCritSec guard(s.lock);
  if (FILE *f = s.stream.load())
    fflush(f);
}

// Copies up to the last count bytes and returns how many were read, without adding a terminator.
// For a 250-byte file and a count of 100, reading starts at byte 150. Returns 0 when there is no
// log file or the log goes to stdout.
size_t read_log_tail(char *buffer, size_t count)
{
  LogState &s = state();
  if (!buffer || count == 0)
    return 0;
  ScopedCritSec guard(s.lock);
  // The file is read through a second handle, which would miss whatever the stream still buffers.
  if (FILE *f = s.stream.load())
    fflush(f);
  if (!s.mainPath[0] || s.mainPath[0] == '*')
    return 0;
  FILE *f = fopen(s.mainPath, "rb");
  if (!f)
    return 0;
  size_t got = 0;
  if (fseek(f, 0, SEEK_END) == 0)
  {
    const long size = ftell(f);
    const long from = size > long(count) ? size - long(count) : 0;
    if (size >= 0 && fseek(f, from, SEEK_SET) == 0)
      got = fread(buffer, 1, size_t(size - from), f);
  }
  fclose(f);
  return got;
}

// Takes no lock, unlike debug_flush_logs, because a thread stopped in the middle of a record may
// be holding it.
void debug_write_buffered_log_raw()
{
  FILE *f = state().stream.load();
  if (!f)
    return;
  // The C library's stream keeps its unwritten bytes from the write base up
  // to the write pointer. Once written they are taken out of the buffer, so
  // that neither a second call nor a later flush writes them again (the
  // descriptor's offset has moved past them: a repeat would land on what
  // the crash path appended meanwhile).
  char *from = f->_IO_write_base;
  char *const to = f->_IO_write_ptr;
  while (from && to > from)
  {
    ssize_t n = write(f->_fileno, from, size_t(to - from));
    if (n <= 0)
      break;
    from += n;
  }
  // After a failed write the unwritten bytes move to the front of the buffer, where a later flush
  // can still find them.
  if (from)
  {
    const size_t left = size_t(to - from);
    memmove(f->_IO_write_base, from, left);
    f->_IO_write_ptr = f->_IO_write_base + left;
  }
}

// Writes through its own descriptor, without the lock, the heap or the stream. Bytes still
// buffered in the stream would land after this text, so call debug_write_buffered_log_raw first to
// keep the order. It does not create a missing file.
void debug_append_raw_record(const char *text, size_t len)
{
  const char *path = state().mainPath;
  const int fd = path[0] == '*' ? STDOUT_FILENO : path[0] ? open(path, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
  if (fd < 0)
    return;
  if (write(fd, "[D] ", 4) == 4 && write(fd, text, len) == ssize_t(len))
    (void)!write(fd, "\n", 1);
  if (fd != STDOUT_FILENO)
    close(fd);
}

void debug_set_autoflush(bool on)
{
  debug_flush_logs();
  // Any thread may switch it (the launcher's update does, from its worker)
  // while others write, which read it under the lock.
  LogState &s = state();
  ScopedCritSec guard(s.lock);
  s.autoflush = on;
}

// The next record reopens the file. The append mode set here is what keeps that reopening from
// truncating what was already written.
void debug_close_logs()
{
  LogState &s = state();
  ScopedCritSec guard(s.lock);
  close_locked_stream();
  s.append = true;
  s.openMode = "ab";
  s.fileExisted = true;
  s.afterClose = true;
}

void flush_all_std_and_debug()
{
  logdbg("flush_all_std_and_debug\n");
  debug_flush_logs();
  fflush(stdout);
  fflush(stderr);
  // Closing comes last, because a record logged after it would open the file again.
  debug_close_logs();
}

// These return the state's own buffers, not copies, so a later start_classic_debug_system changes
// their contents. The file name is "*" when the log goes to stdout and empty when there is no
// file.
const char *get_log_filename() { return state().mainPath; }
const char *get_log_directory() { return state().folder; }
const char *get_crash_dump_base_path() { return state().crashDumpBase; }
void clear_crash_dump_base_path() { state().crashDumpBase[0] = 0; }

int print_build_stamp(char *buf, int size, const char *suffix)
{
  // The date and time are those of compiling this source file, not of linking the program.
  return kvl_snprintf(buf, size, "BUILD TIMESTAMP:   %s %s%s", __DATE__, __TIME__, suffix ? suffix : "");
}
