// Everything the crash path needs is prepared while the process is healthy:
// the report program's argument vector up to the crash-time tail (strings
// copied into a static pool), the crashed program's redacted arguments, the
// dump path of the next dump and an address-space reserve. In signal context
// the binder only appends pointers to prepared strings, writes with write(2)
// and starts the report program with _Fork and execve.
#include "binder.h"
#include "binderInternal.h"

#include <folders.h>
#include <uuid.h>
#include <startup/kvl_cmdline.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_unicode.h>
#include <osApiWrappers/kvl_callStack.h>
#include <osApiWrappers/kvl_spawn.h>
#include <osApiWrappers/kvl_threadId.h>
#include <crash_dump.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

// Turns a crash or a requested dump into a dump file and a started report program. In a crash,
// crash_filter runs before the dump is written and crash_report after it; dump() does the whole
// job itself in ordinary context. Both ways share before_dump and after_dump and work on the same
// ctx, args and dump paths. New ids must be made before build_static_part, because the vector
// holds a copy of the id. The crash way cannot rebuild the vector, so init, update_configuration
// and dump() each leave a finished one behind.
extern char **environ;

namespace breakpad
{
namespace
{
constexpr size_t MAX_VALUE_CHARS = 511;   // longer values are cut
constexpr size_t ARG_POOL_SIZE = 64 * 1024;
constexpr int MAX_ARGS = 1024;            // the vector stops growing here
constexpr size_t RESERVE_SIZE = 0x3200000; // 50 MiB for writing the dump after address-space exhaustion
constexpr int DETAILS_FRAMES = 32;
constexpr size_t DETAILS_SIZE = 8192;
const char *const SECRET_WORDS[] = {"token", "password", "secret"};

struct Context
{
  Product product;
  // False leaves the fields empty instead of filling in the defaults; init copies the caller's
  // configuration over it.
  Configuration cfg{false};
  CrashInfo crash;
};
std::unique_ptr<Context> ctx;

// The report program's arguments: [0, staticCount) built in advance, the
// tail appended per dump. Strings live in `pool`.
struct ArgVector
{
  char pool[ARG_POOL_SIZE];
  size_t poolUsed = 0;
  // One slot more than MAX_ARGS, so the null that ends the vector for execve fits even when it is
  // full.
  const char *argv[MAX_ARGS + 1] = {};
  int count = 0, staticCount = 0;
  bool staticHasCrashType = false;

  void reset() { poolUsed = 0, count = 0, staticCount = 0, staticHasCrashType = false; }
  // Copies s into the pool, cut to MAX_VALUE_CHARS bytes at most, and returns null when the pool
  // has no room left, which push then skips. s must not be null. The pointers stay valid until
  // reset() lets the pool be overwritten.
  const char *copy(const char *s)
  {
    size_t len = utf8_truncation_length(s, strnlen(s, MAX_VALUE_CHARS));
    if (poolUsed + len + 1 > sizeof(pool))
      return nullptr;
    char *d = pool + poolUsed;
    memcpy(d, s, len);
    d[len] = 0;
    poolUsed += len + 1;
    return d;
  }
  void push(const char *s)
  {
    if (s && count < MAX_ARGS)
      argv[count++] = s;
    argv[count] = nullptr;
  }
  void add(const char *s) { push(copy(s)); }
  void option(const char *name, const char *value)
  {
    // Both slots must be free, so the end of the vector cannot separate a name from its value.
    if (count + 2 > MAX_ARGS)
      return;
    push(name);
    add(value);
  }
} args;
// These point into args.pool, so they become stale with args.reset() and are filled again in the
// same build_static_part call.
const char *redacted_args[MAX_ARGS];
int redacted_count = 0;

char dump_id[40];
char dump_path[PATH_MAX + 64];
// The full-memory dump is written under its own id and renamed after the
// crash time once it is complete, so a half-written file never has the name.
char full_dump_path[PATH_MAX + 64];
char full_dump_name[PATH_MAX + 64];
// Length of the fixed part of full_dump_name; the time of the crash is written behind it. 0 means
// that the name would not fit, and write_full_dump then does nothing.
size_t full_dump_name_prefix = 0; // "<dumpFolder>/crashDump-"
CrashDumpInfo crash_dump_info;     // the crashed thread, kept by the filter for the full dump
char details_text[DETAILS_SIZE];
void *details_stack[DETAILS_FRAMES + 1];
char command_text[ARG_POOL_SIZE + MAX_ARGS];
char log_line[sizeof(command_text) + 64];
void *reserve = nullptr;
bool reserved_once = false;
bool fatal_hook_installed = false;
bool dump_declined = false; // the filter declined this crash: no dump, no report

// Finds a word anywhere in the name, without regard to case: in "AccessToken" the comparison at
// offset 6 matches "token". A name shorter than the word never enters the inner loop.
bool contains_secret_word(const char *name, size_t len)
{
  for (const char *w : SECRET_WORDS)
  {
    size_t wl = strlen(w);
    for (size_t i = 0; i + wl <= len; i++)
      if (strncasecmp(name + i, w, wl) == 0)
        return true;
  }
  return false;
}

// A switch is "-name", "--name" or "/name" (not a path: no "/" in the name
// before ":" or "="); its value follows ":" or "=", or is the next argument.
const char *switch_name(const char *arg)
{
  // A lone "-" or "--" leaves an empty name and is not a switch. "/log:a/b" is one, since its next
  // slash comes after the colon, while "/home/u" has a slash inside the name and counts as a path.
  const char *name = arg[0] == '-' ? (arg[1] == '-' ? arg + 2 : arg + 1) : arg[0] == '/' ? arg + 1 : nullptr;
  if (!name || !*name)
    return nullptr;
  size_t head = strcspn(name, ":=");
  if (arg[0] == '/')
    if (const char *slash = strchr(name, '/'); slash && size_t(slash - name) < head)
      return nullptr;
  return name;
}

// Makes the ids and paths of the next dump ahead of time, because in a crash there is no safe way
// to format them. Callers must run build_static_part afterwards, or the report program would be
// given the previous id.
void new_dump_id()
{
  uint8_t u[16];
  uuid_v7_generate(u);
  uuid_to_string(u, dump_id, sizeof(dump_id));
  const String &folder = ctx->product.dumpFolder;
  const char *sep = folder.empty() || folder.c_str()[folder.length() - 1] == '/' ? "" : "/";
  snprintf(dump_path, sizeof(dump_path), "%s%s%s.dmp", folder.c_str(), sep, dump_id);
  char full_id[40];
  uuid_v7_generate(u);
  uuid_to_string(u, full_id, sizeof(full_id));
  snprintf(full_dump_path, sizeof(full_dump_path), "%s%s%s.dmp", folder.c_str(), sep, full_id);
  int n = snprintf(full_dump_name, sizeof(full_dump_name), "%s%scrashDump-", folder.c_str(), sep);
  // Keeps 24 bytes free for the time, the extension and the terminator that write_full_dump adds
  // without checks of its own.
  full_dump_name_prefix = n > 0 && size_t(n) < sizeof(full_dump_name) - 24 ? size_t(n) : 0;
}

const char *crash_type_choice()
{
  if (ctx->crash.crashType)
    return ctx->crash.crashType;
  return ctx->crash.requested ? "Fatal" : ctx->product.crashType.c_str();
}

// Rebuilds the vector from ctx and then stores the redacted arguments in the same pool. The
// options come first, so if the pool runs out it is the crashed program's own arguments that are
// dropped. Not for signal context, since it allocates.
void build_static_part()
{
  const Product &p = ctx->product;
  const Configuration &c = ctx->cfg;
  args.reset();
  args.add(p.senderPath.c_str());
  args.option("--Version", c.version.c_str());
  args.option("--ProductName", ctx->crash.productNameOverride ? ctx->crash.productNameOverride : c.productName.c_str());
  if (!p.productTitle.empty())
    args.option("--ProductTitle", p.productTitle.c_str());
  args.option("--D3DDriver", p.d3dDriver.c_str());
  args.option("--GPUVendor", p.gpuVendor.c_str());
  args.option("--BuildID", c.buildId.c_str());
  args.option("--StartupTime", c.startupTime.c_str());
  args.option("--ReleaseChannel", c.releaseChannel.c_str());
  if (!c.comments.empty())
    args.option("--Comments", c.comments.c_str());
  args.option("--lang", p.lang.c_str());
  args.option("--log", p.logPath.c_str());
  for (const String &u : p.urls)
    args.option("--url", u.c_str());
  args.option("--useragent", p.userAgent.c_str());
  args.option("--silent", p.silent ? "1" : "0");
  if (!p.systemId.empty())
    args.option("--systemid", p.systemId.c_str());
  if (!p.env.empty())
    args.option("--env", p.env.c_str());
  char uid[24];
  snprintf(uid, sizeof(uid), "%llu", (unsigned long long)p.uid);
  args.option("--uid", uid);
  // When the program has arguments of its own the crash type is settled here. Otherwise it is left
  // to append_tail, which can still take one that was set after this build.
  if (ctx->crash.crashType || !c.args.empty())
  {
    args.option("--crashtype", crash_type_choice());
    args.staticHasCrashType = true;
  }
  args.option("--dump_id", dump_id);
  args.option("--dump_dir", p.dumpFolder.c_str());
  for (const String &f : p.files)
    args.option("--file", f.c_str());
  // Marks where append_tail starts to write; entries before this index stay as they are until the
  // next build.
  args.staticCount = args.count;

  std::vector<String> own = c.args;
  internal::redact_secrets(own);
  redacted_count = 0;
  for (const String &a : own)
    if (redacted_count < MAX_ARGS)
      if (const char *s = args.copy(a.c_str()))
        redacted_args[redacted_count++] = s;
}

// Signal-safe from here on.
void append_tail()
{
  // Going back to staticCount drops the tail of an earlier call, so the function can be called
  // repeatedly. Pointers are pushed without a copy, which is why the crash type must stay alive
  // until the report program has started.
  args.count = args.staticCount;
  args.push("--Hang");
  args.push(ctx->crash.hang == 1 ? "1" : "0");
  if (!args.staticHasCrashType && ctx->crash.crashType)
  {
    args.push("--crashtype");
    args.push(ctx->crash.crashType);
  }
  // The program's arguments go in complete or not at all. The 1 is the "--" that separates them
  // from the report program's own options.
  if (redacted_count > 0 && args.count + 1 + redacted_count <= MAX_ARGS)
  {
    args.push("--");
    for (int i = 0; i < redacted_count; i++)
      args.push(redacted_args[i]);
  }
}

// Appends at len and moves it on, cutting the text when the buffer is full. The result is
// terminated in each case, and a null s adds nothing. len must be below size on entry.
void append_text(char *buf, size_t size, size_t &len, const char *s)
{
  while (s && *s && len + 1 < size)
    buf[len++] = *s++;
  buf[len] = 0;
}

void append_number(char *buf, size_t size, size_t &len, int v)
{
  char tmp[16];
  int n = 0;
  // Negates in unsigned arithmetic, because -v would overflow for the smallest int. The longest
  // result, ten digits and a sign, fits into tmp.
  unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
  // The digits come out last first, so they are collected in tmp and copied backwards. The do loop
  // makes 0 print as "0".
  do
    tmp[n++] = char('0' + u % 10);
  while ((u /= 10) != 0);
  if (v < 0)
    tmp[n++] = '-';
  while (n > 0 && len + 1 < size)
    buf[len++] = tmp[--n];
  buf[len] = 0;
}

void write_log_line(const char *text, size_t len, bool in_signal)
{
  if (in_signal)
    debug_append_raw_record(text, len);
  else
    logmessage(LOGLEVEL_DEBUG, "%s", text);
}

// Starts the report program; the exec result comes back through a pipe that
// closes on a successful exec. 0 or the errno of the failure.
int spawn_report_program()
{
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0)
    return errno;
  // _Fork runs no pthread_atfork handlers, and so can be called from a signal handler where fork
  // might block on a lock.
  pid_t pid = _Fork();
  if (pid < 0)
  {
    int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    return err;
  }
  if (pid == 0)
  {
    close(pipefd[0]);
    os_reset_child_for_exec();
    execve(args.argv[0], const_cast<char *const *>(args.argv), environ);
    int err = errno;
    (void)!write(pipefd[1], &err, sizeof(err));
    // _exit and not exit: the child must not run the crashed program's exit handlers or flush its
    // copied stdio buffers.
    _exit(127);
  }
  // The parent has to close its own write end before it reads. Otherwise the pipe would stay open
  // after a successful exec, and the read would never end.
  close(pipefd[1]);
  int err = 0;
  ssize_t n;
  do
    n = read(pipefd[0], &err, sizeof(err));
  while (n < 0 && errno == EINTR);
  close(pipefd[0]);
  // A read of 0 bytes means that the pipe was closed by the exec. A whole int is the errno the
  // child sent.
  return n == ssize_t(sizeof(err)) ? err : 0;
}

void start_report_program(bool in_signal)
{
  append_tail();
  int err = spawn_report_program();
  size_t len = 0;
  command_text[0] = 0;
  for (int i = 0; i < args.count; i++)
  {
    if (i)
      append_text(command_text, sizeof(command_text), len, " ");
    append_text(command_text, sizeof(command_text), len, args.argv[i]);
  }
  size_t l = 0;
  if (err == 0)
    append_text(log_line, sizeof(log_line), l, "SPAWN: ok: '");
  else
  {
    append_text(log_line, sizeof(log_line), l, "SPAWN: err ");
    append_number(log_line, sizeof(log_line), l, err);
    append_text(log_line, sizeof(log_line), l, ": '");
  }
  append_text(log_line, sizeof(log_line), l, command_text);
  append_text(log_line, sizeof(log_line), l, "'");
  write_log_line(log_line, l, in_signal);
}

// Walks the stack from the crashed thread's RIP and RBP and writes one address a line, as 16 hex
// digits, into a static buffer. Digits are made by hand, because printf is not signal-safe: s runs
// from 60 down to 0 in steps of 4, highest digit first.
void format_details(const ucontext_t *uc)
{
  const greg_t *g = uc->uc_mcontext.gregs;
  int n = call_stack_from_frame(details_stack, DETAILS_FRAMES, reinterpret_cast<void *>(g[REG_RIP]),
    reinterpret_cast<void *>(g[REG_RBP]));
  size_t len = 0;
  details_text[0] = 0;
  for (int i = 0; i < n; i++)
  {
    char hex[20];
    uintptr_t a = uintptr_t(details_stack[i]);
    int k = 0;
    hex[k++] = ' ', hex[k++] = ' ';
    for (int s = 60; s >= 0; s -= 4)
      hex[k++] = "0123456789ABCDEF"[(a >> s) & 15];
    hex[k] = 0;
    append_text(details_text, sizeof(details_text), len, hex);
    append_text(details_text, sizeof(details_text), len, "\n");
  }
  ctx->crash.details = details_text;
}

// Steps shared by crashes and requested dumps, before the dump is written.
void before_dump()
{
  if (!ctx->crash.description)
    ctx->crash.description = "Exception";
  if (ctx->product.beforeDump)
    ctx->product.beforeDump(ctx->crash);
  // Gives the reserved range back just before the dump, so that the writer can map memory even
  // when the address space was used up. It is not taken again, so only the first dump gets this
  // help.
  if (reserve)
  {
    munmap(reserve, RESERVE_SIZE);
    reserve = nullptr;
  }
}

// Signal-safe: "crashDump-HH.MM.SS.full.dmp" after the crash time in UTC.
void write_full_dump()
{
  // The context points to data of the dump in progress, and without it there is no crashed thread
  // to describe.
  if (!crash_dump_info.context || !full_dump_name_prefix)
    return;
  if (ctx->crash.time == 0)
  {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    ctx->crash.time = now.tv_sec;
  }
  int fd = crash_dump_create(full_dump_path);
  if (fd < 0)
    return;
  CrashDumpInfo full = crash_dump_info;
  full.fullMemory = true;
  bool written = crash_dump_write(fd, full);
  close(fd);
  // A partial file is removed and never reaches the rename.
  if (!written)
  {
    unlink(full_dump_path);
    return;
  }
  long day = long(ctx->crash.time % 86400);
  if (day < 0)
    day += 86400;
  // Time 1700000000 leaves 80000 seconds of the day: 80000 / 3600 = 22, 80000 / 60 % 60 = 13 and
  // 80000 % 60 = 20, which gives "crashDump-22.13.20.full.dmp".
  const int parts[3] = {int(day / 3600), int(day / 60 % 60), int(day % 60)};
  char *d = full_dump_name + full_dump_name_prefix; // room for the 21 characters was left
  for (int i = 0; i < 3; i++)
  {
    *d++ = char('0' + parts[i] / 10);
    *d++ = char('0' + parts[i] % 10);
    if (i < 2)
      *d++ = '.';
  }
  // sizeof counts the terminator, so this copy also ends the name.
  memcpy(d, ".full.dmp", sizeof(".full.dmp"));
  rename(full_dump_path, full_dump_name);
}

// The report program starts before the full dump, so it does not have to wait for a file of the
// whole memory. The callbacks come last and see dumpWritten. The record is cleared at the end
// because its texts belong to the caller or to static buffers that get reused.
void after_dump(bool written, bool in_signal)
{
  if (!ctx->product.senderPath.empty())
    start_report_program(in_signal);
  if (ctx->product.fullDump)
    write_full_dump();
  ctx->crash.dumpWritten = written;
  if (ctx->product.afterDumpIfNotSilent && !ctx->product.silent)
    ctx->product.afterDumpIfNotSilent(ctx->crash);
  if (ctx->product.afterDumpAlways)
    ctx->product.afterDumpAlways(ctx->crash);
  ctx->crash = CrashInfo();
}

// Runs in the signal handler before the dump is written. Returning false declines the dump, as for
// a SIGTRAP the product does not handle. With no context, true is returned and path is left
// untouched.
bool crash_filter(int sig, const siginfo_t *si, const ucontext_t *uc, char *path, size_t size)
{
  if (!ctx)
    return true;
  crash_dump_info = CrashDumpInfo();
  crash_dump_info.signo = sig;
  crash_dump_info.siginfo = si;
  crash_dump_info.context = uc;
  crash_dump_info.threadId = pid_t(get_current_thread_id());
  if (sig == SIGTRAP && !ctx->product.handleDebugExceptions)
  {
    ctx->crash = CrashInfo();
    dump_declined = true;
    return false;
  }
  // A crash during a requested dump keeps the details the caller gave, since requested is still
  // set then.
  if (!ctx->crash.requested && uc)
    format_details(uc);
  if (ctx->product.breakpointIsHang && sig == SIGTRAP)
    ctx->crash.hang = 1;
  before_dump();
  // Overwrites the caller's path only if the prepared one fits with its terminator; an empty dump
  // folder also leaves the caller's path in place.
  if (!ctx->product.dumpFolder.empty() && strlen(dump_path) < size)
    memcpy(path, dump_path, strlen(dump_path) + 1);
  return true;
}

void crash_report(const char *path)
{
  if (ctx && !dump_declined)
    after_dump(path && path[0], true);
}

bool fatal_handler(const char *msg, const char *call_stack, const char *file, int line)
{
  // Owns the "file,line" text that info.description points to, so it has to live until dump()
  // returns. dump() takes the file name from it again for the dump's assertion record.
  String where;
  where.printf(0, "%s,%d", file ? file : "", line);
  CrashInfo info;
  info.description = where.c_str();
  info.details = call_stack;
  info.line = line;
  dump(info);
  return true;
}

void add_files_from_command_line(Product &p)
{
  int cursor = 1;
  while (cursor < get_cmdline_arg_count())
  {
    // The loop relies on this call moving cursor past the option it found; a null result means
    // that there are no more.
    const char *v = get_cmdline_option_value("add_file_to_report", cursor);
    if (!v)
      break;
    size_t len = strlen(v);
    // Takes off one pair of surrounding quotes. The length check keeps a lone quote from counting
    // as both ends.
    if (len >= 2 && v[0] == '"' && v[len - 1] == '"')
      p.files.emplace_back(v + 1, len - 2);
    else
      p.files.emplace_back(v);
  }
}
} // namespace

namespace internal
{
String assertion_file_text(const char *description)
{
  if (!description)
    return String();
  // Only separators before the first comma count, so "src/a/b.cpp,12" becomes "b.cpp,12". Text
  // without a comma is returned whole.
  const char *comma = strchr(description, ',');
  const char *start = description;
  for (const char *p = description; comma && p < comma; p++)
    if (*p == '/' || *p == '\\')
      start = p + 1;
  return String(start);
}

void redact_secrets(std::vector<String> &list)
{
  // Starts at 1 because entry 0 is the program itself, whose path could look like a switch.
  for (size_t i = 1; i < list.size(); i++)
  {
    const char *name = switch_name(list[i].c_str());
    if (!name)
      continue;
    size_t head = strcspn(name, ":=");
    if (!contains_secret_word(name, head))
      continue;
    if (name[head])
    {
      // Keeps the text up to and including the separator: for "-token=abc" that is 1 + 5 + 1 = 7
      // characters, and the result is "-token=***".
      String redacted(list[i].c_str(), size_t(name - list[i].c_str()) + head + 1);
      redacted.append("***");
      list[i] = redacted;
    }
    else if (i + 1 < list.size() && !switch_name(list[i + 1].c_str()))
      list[++i] = "***";
  }
}

std::vector<String> report_arguments(bool hang)
{
  std::vector<String> out;
  if (!ctx)
    return out;
  // hang is changed only while the tail is built and then put back, so looking at the arguments
  // does not alter the next report.
  int saved = ctx->crash.hang;
  ctx->crash.hang = hang ? 1 : 0;
  append_tail();
  ctx->crash.hang = saved;
  for (int i = 0; i < args.count; i++)
    out.emplace_back(args.argv[i]);
  return out;
}

String next_dump_path() { return String(dump_path); }
} // namespace internal

Configuration::Configuration(bool fill_defaults)
{
  if (!fill_defaults)
    return;
  version = "0.0.0.0";
  productName = "Unknown";
  releaseChannel = "dev";
  static const char date[] = __DATE__; // "Nov 11 2026"
  static const char time_of_day[] = __TIME__; // "11:48:24"
  // Puts the year first: the dates in the two examples above give "2026Nov11114824".
  buildId = String(date + 7, 4);
  buildId.append(date, 3);
  buildId.append(date + 4, 2);
  buildId.append(time_of_day, 2);
  buildId.append(time_of_day + 3, 2);
  buildId.append(time_of_day + 6, 2);
  startupTime.printf(0, "%lld", (long long)::time(nullptr));
  if (get_cmdline_arg_count() > 0 && get_cmdline_arg(0) && *get_cmdline_arg(0))
  {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
    // readlink does not terminate its result, so the length is passed along. If it fails, the name
    // from the command line is used.
    args.emplace_back(n > 0 ? String(self, size_t(n)) : String(get_cmdline_arg(0)));
    String utf8;
    for (int i = 1; i < get_cmdline_arg_count(); i++)
      args.emplace_back(convert_acp_utf8(get_cmdline_arg(i), utf8, 1));
  }
}

String Configuration::getSenderPath() const
{
  if (has_cmdline_switch("disable_breakpad"))
    return String();
  String fullpath = folders::get_exe_dir();
  KVL_ASSERT(!fullpath.empty());
  // Appended without a separator, so the folder from get_exe_dir has to end with one. An empty
  // sender path, as returned above, makes after_dump start no report program.
  fullpath.append("dumpcourier");
  return fullpath;
}

void init(const Configuration &cfg, Product &&product)
{
  KVL_ASSERT_RETURN(!ctx);
  ctx = std::make_unique<Context>();
  ctx->product = static_cast<Product &&>(product);
  ctx->cfg = cfg;
  add_files_from_command_line(ctx->product);
  // Done once per process and not once per init. shutdown keeps the range, so a later init still
  // has it unless a dump has used it.
  if (!reserved_once)
  {
    reserved_once = true;
    // PROT_NONE with MAP_NORESERVE claims addresses without using memory.
    void *p = mmap(nullptr, RESERVE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    reserve = p == MAP_FAILED ? nullptr : p;
  }
  new_dump_id();
  build_static_part();
  if (!ctx->product.dumpFolder.empty())
    mkdir(ctx->product.dumpFolder.c_str(), 0755);
  // The hooks go in after the paths and the vector are ready, because a crash may call them from
  // this point on.
  crash_dump_filter_hook = crash_filter;
  crash_report_hook = crash_report;
  protect_hw_exception_handlers(true);
  // A handler that is already there is kept. fatal_hook_installed records whose it is, so shutdown
  // takes out only our own.
  if (!fatal_handler_hook)
  {
    fatal_handler_hook = fatal_handler;
    fatal_hook_installed = true;
  }
}

void update_configuration(const Configuration &cfg)
{
  if (!ctx)
    return;
  Configuration &c = ctx->cfg;
  // An empty field means no change, so a caller can fill in just what it wants to replace. The
  // program arguments are not in the list and stay as init got them.
  for (auto field : {&Configuration::version, &Configuration::productName, &Configuration::buildId,
         &Configuration::startupTime, &Configuration::releaseChannel, &Configuration::comments})
    if (!(cfg.*field).empty())
      c.*field = cfg.*field;
  build_static_part();
}

bool dump(const CrashInfo &info)
{
  if (!ctx)
    return false;
  // Copies the record but not its texts, so the caller's strings must stay valid until this
  // returns.
  ctx->crash = info;
  ctx->crash.requested = true;
  // Outside signal context the arguments can follow the record: its product
  // name override and its crash type ("Fatal" when it has none).
  build_static_part();
  before_dump();

  ucontext_t uc;
  getcontext(&uc);
  CrashDumpInfo di;
  di.context = &uc;
  di.threadId = get_current_thread_id();
  String file; // the dump writer cuts both texts to 127 characters
  if (info.description || info.details)
  {
    file = internal::assertion_file_text(info.description);
    di.assertionFile = file.c_str();
    di.assertionExpression = info.details ? info.details : "";
    di.assertionLine = unsigned(info.line);
  }
  bool written = false;
  int fd = crash_dump_create(dump_path);
  if (fd >= 0)
  {
    written = crash_dump_write(fd, di);
    close(fd);
  }
  if (!written)
    logerr("breakpad: could not write the dump '%s'", dump_path);
  // Needed by write_full_dump. It is cleared again after after_dump, because its pointers lead to
  // uc and file, which end with this function.
  crash_dump_info = di;
  after_dump(written, false);
  crash_dump_info = CrashDumpInfo();
  // The id is used up now, so the next dump gets a fresh one. after_dump has already cleared the
  // record, and the rebuild thus also drops this dump's product name and crash type from the
  // vector.
  new_dump_id();
  build_static_part();
  return written;
}

void shutdown()
{
  protect_hw_exception_handlers(false);
  // A hook is cleared only while it is still ours, so one that someone else put in later survives.
  // This comes before ctx goes away, since the hooks read it.
  if (crash_dump_filter_hook == crash_filter)
    crash_dump_filter_hook = nullptr;
  if (crash_report_hook == crash_report)
    crash_report_hook = nullptr;
  if (fatal_hook_installed && fatal_handler_hook == fatal_handler)
    fatal_handler_hook = nullptr;
  fatal_hook_installed = false;
  ctx.reset();
}

bool is_installed() { return ctx != nullptr; }
} // namespace breakpad
