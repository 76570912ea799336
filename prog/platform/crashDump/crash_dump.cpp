// Minidump layout written here, in file order: the 32-byte header (filled in
// last), the data blobs (thread context, stack, code window, module names,
// system-information string), the streams that point at them, and at the
// end the stream directory. Every record is emitted field by field in
// little-endian order, so no structure padding can leak into the file.
#include <crash_dump.h>
#include "thread_capture.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#include <cpuid.h>

namespace
{
constexpr uint32_t MD_SIGNATURE = 0x504d444d; // "MDMP"
constexpr uint32_t MD_VERSION = 0xa793;
constexpr uint32_t STREAM_THREAD_LIST = 3;
constexpr uint32_t STREAM_MODULE_LIST = 4;
constexpr uint32_t STREAM_MEMORY_LIST = 5;
constexpr uint32_t STREAM_EXCEPTION = 6;
constexpr uint32_t STREAM_SYSTEM_INFO = 7;
constexpr uint32_t STREAM_MEMORY64_LIST = 9;
constexpr uint32_t STREAM_MISC_INFO = 15;
constexpr uint32_t STREAM_ASSERTION_INFO = 0x47670002;
constexpr uint32_t STREAM_LINUX_MAPS = 0x47670009;
constexpr uint16_t ARCH_AMD64 = 9;
// Full memory, handle data, unloaded modules, full memory info, thread info:
// what the header of a full dump announces.
constexpr uint64_t MD_FULL_MEMORY_FLAGS = 0x1826;
constexpr uint32_t PLATFORM_LINUX = 0x8201;
constexpr uint32_t CONTEXT_AMD64 = 0x00100000;
constexpr uint32_t CONTEXT_FLAGS = CONTEXT_AMD64 | 0x1 | 0x2 | 0x4 | 0x8; // control, integer, segments, floating point
constexpr uint32_t CONTEXT_SIZE = 1232;
constexpr uint32_t MISC1_PROCESS_ID = 1;

constexpr size_t MAX_STACK_BYTES = 256 * 1024; // enough to unwind deep stacks, small enough to write at once
constexpr uintptr_t RED_ZONE = 128;            // leaf functions keep data below the stack pointer
constexpr size_t CODE_WINDOW = 256;            // bytes around the faulting instruction, for disassembly
constexpr int MAX_MODULES = 2048;
constexpr size_t NAME_POOL = 256 * 1024;
constexpr int MAX_STREAMS = 10;
constexpr int MAX_REGIONS = 16384;
constexpr uintptr_t FULL_DUMP_REGION_LIMIT = uintptr_t(1) << 30;
constexpr size_t ASSERTION_CHARS = 128; // UTF-16 units per text, terminator included

// Prepared while healthy.
// The arguments and the environment the process started with (tokens,
// keys and passwords pass through them) lie at the top of the main thread's
// stack; a dump carries zeros in their place.
struct Span
{
  uintptr_t start, end;
};
Span start_blocks[2];
uint16_t cpu_level, cpu_revision;
uint8_t cpu_count;
uint32_t cpu_vendor[3], cpu_version, cpu_features;
uint32_t os_major, os_minor, os_build;
char os_text[512];

// Used inside the handler.
uint8_t mem_buf[MAX_STACK_BYTES];
uint8_t context_buf[CONTEXT_SIZE];
struct Module
{
  uintptr_t base, end;
  uint32_t nameOff, nameLen, nameRva;
};
Module modules[MAX_MODULES];
int module_count;
struct Region
{
  uintptr_t start, end;
  bool readable, inFullDump;
};
Region regions[MAX_REGIONS];
int region_count;
struct ThreadEntry
{
  pid_t tid;
  const ucontext_t *context;
  uint32_t contextRva;
  uintptr_t stackLo, stackLen;
  uint32_t stackRva;
};
ThreadEntry thread_entries[CAPTURE_MAX_THREADS + 1];
CapturedThread captured[CAPTURE_MAX_THREADS];
char name_pool[NAME_POOL];
size_t name_used;
char chunk[8192];
char line[4608];

// A growing little-endian record in a fixed buffer.
struct Rec
{
  uint8_t *b;
  size_t n = 0;
  explicit Rec(uint8_t *buf) : b(buf) {}
  Rec &u8(uint8_t v) { b[n++] = v; return *this; }
  Rec &u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Rec &u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Rec &u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  Rec &zeros(size_t k) { memset(b + n, 0, k); n += k; return *this; }
  Rec &raw(const void *p, size_t k) { memcpy(b + n, p, k); n += k; return *this; }
};

struct Out
{
  int fd = -1;
  uint64_t off = 0; // full-memory data lies beyond 4 GiB at worst; RVAs of streams stay below
  bool ok = true;
  struct Dir
  {
    uint32_t type, size, rva;
  } dir[MAX_STREAMS] = {};
  int streams = 0;

  uint32_t bytes(const void *p, size_t len)
  {
    uint32_t at = uint32_t(off);
    const char *s = static_cast<const char *>(p);
    while (ok && len > 0)
    {
      ssize_t w = write(fd, s, len);
      if (w <= 0)
        ok = false;
      else
      {
        s += w;
        len -= size_t(w);
        off += uint64_t(w);
      }
    }
    return at;
  }
  void align8()
  {
    static const uint8_t zero[8] = {};
    if (off & 7)
      bytes(zero, 8 - (off & 7));
  }
  uint32_t rec(const Rec &r) { return bytes(r.b, r.n); }
  void stream(uint32_t type, uint32_t rva, uint32_t size)
  {
    if (streams < MAX_STREAMS)
      dir[streams++] = {type, size, rva};
  }
};

uint64_t hex_field(const char *&p)
{
  uint64_t v = 0;
  for (;; p++)
  {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0)
      return v;
    v = v * 16 + uint64_t(d);
  }
}

void skip_field(const char *&p)
{
  while (*p && *p != ' ')
    p++;
  while (*p == ' ')
    p++;
}

// "start-end perms offset dev inode   path": every mapping is a region; a
// mapping of a file joins the module of the same file just before it,
// otherwise it starts a module.
void add_mapping(const char *l)
{
  const char *p = l;
  uintptr_t start = hex_field(p);
  if (*p++ != '-')
    return;
  uintptr_t end = hex_field(p);
  skip_field(p);
  bool readable = *p == 'r';
  for (int i = 0; i < 4; i++)
    skip_field(p);
  if (region_count < MAX_REGIONS)
  {
    // The kernel's pages of the clock and the legacy call page do not read
    // through process_vm_readv.
    bool kernelPage = strcmp(p, "[vvar]") == 0 || strcmp(p, "[vsyscall]") == 0 || strcmp(p, "[vvar_vclock]") == 0;
    regions[region_count++] = {start, end, readable, readable && !kernelPage && end - start <= FULL_DUMP_REGION_LIMIT};
  }
  if (*p != '/')
    return;
  size_t len = strlen(p);
  Module *last = module_count ? &modules[module_count - 1] : nullptr;
  if (last && last->nameLen == len && memcmp(name_pool + last->nameOff, p, len) == 0 && start >= last->end)
  {
    last->end = end;
    return;
  }
  if (module_count == MAX_MODULES || name_used + len > NAME_POOL)
    return;
  memcpy(name_pool + name_used, p, len);
  modules[module_count++] = {start, end, uint32_t(name_used), uint32_t(len), 0};
  name_used += len;
}

// Reads /proc/self/maps once: the modules and the regions.
void read_maps()
{
  module_count = 0;
  name_used = 0;
  region_count = 0;
  int in = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return;
  size_t used = 0;
  ssize_t n;
  while ((n = read(in, chunk, sizeof(chunk))) > 0)
    for (ssize_t i = 0; i < n; i++)
    {
      if (chunk[i] != '\n')
      {
        if (used + 1 < sizeof(line))
          line[used++] = chunk[i];
        continue;
      }
      line[used] = 0;
      add_mapping(line);
      used = 0;
    }
  close(in);
}

// The readable region that holds the address, or null.
const Region *find_region(uintptr_t a)
{
  for (int i = 0; i < region_count; i++)
    if (regions[i].readable && a >= regions[i].start && a < regions[i].end)
      return &regions[i];
  return nullptr;
}

uint32_t copy_file(Out &out, const char *path, uint32_t &size)
{
  uint32_t at = uint32_t(out.off);
  int in = open(path, O_RDONLY | O_CLOEXEC);
  size = 0;
  if (in < 0)
    return at;
  ssize_t n;
  while ((n = read(in, chunk, sizeof(chunk))) > 0 && out.ok)
    out.bytes(chunk, size_t(n));
  close(in);
  size = uint32_t(out.off - at);
  return at;
}

// Copies memory of this process without faulting on a page that vanished,
// the start blocks blanked.
size_t read_memory(uintptr_t from, size_t len)
{
  iovec local{mem_buf, len};
  iovec remote{reinterpret_cast<void *>(from), len};
  ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  const size_t read = got > 0 ? size_t(got) : 0;
  for (const Span &b : start_blocks)
  {
    const uintptr_t lo = b.start > from ? b.start : from, hi = b.end < from + read ? b.end : from + read;
    if (lo < hi)
      memset(mem_buf + (lo - from), 0, hi - lo);
  }
  return read;
}

// Fields 48 to 51 of /proc/self/stat: where the argument and the environment
// strings begin and end.
void read_start_blocks()
{
  start_blocks[0] = start_blocks[1] = {0, 0};
  int in = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return;
  ssize_t n = read(in, chunk, sizeof(chunk) - 1);
  close(in);
  chunk[n > 0 ? n : 0] = 0;
  // The command name may hold blanks and parentheses: the fields follow the last ')'.
  const char *p = strrchr(chunk, ')');
  if (!p || p[1] != ' ')
    return;
  p += 2; // past ") ", at field 3
  for (int field = 3; field < 48 && *p; field++)
    skip_field(p);
  uintptr_t v[4];
  for (uintptr_t &x : v)
  {
    char *end;
    x = uintptr_t(strtoull(p, &end, 10));
    if (end == p || (*end != ' ' && *end != '\n' && *end != 0))
      return;
    p = end;
  }
  start_blocks[0] = {v[0], v[1]};
  start_blocks[1] = {v[2], v[3]};
}

// UTF-8 to UTF-16 units appended to a record, at most `max_units` of them.
void put_utf16(Rec &r, const char *s, size_t len, size_t max_units)
{
  const size_t end = r.n + 2 * max_units;
  for (size_t i = 0; i < len;)
  {
    uint32_t c = uint8_t(s[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c = extra ? c & (0x3F >> extra) : c;
    i++;
    for (int k = 0; k < extra && i < len; k++, i++)
      c = (c << 6) | (uint8_t(s[i]) & 0x3F);
    if (r.n + (c >= 0x10000 ? 4 : 2) > end)
      break;
    if (c >= 0x10000)
      r.u16(uint16_t(0xD800 + ((c - 0x10000) >> 10))).u16(uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    else
      r.u16(uint16_t(c));
  }
}

// UTF-8 path to a MINIDUMP_STRING (byte length, UTF-16 text, terminator).
uint32_t write_string(Out &out, const char *s, size_t len)
{
  static uint8_t buf[8192];
  Rec r(buf);
  r.u32(0);
  put_utf16(r, s, len, (sizeof(buf) - 8) / 2);
  uint32_t bytes = uint32_t(r.n - 4);
  r.u16(0);
  memcpy(buf, &bytes, 4);
  return out.rec(r);
}

// Memory that stayed unreadable is written as zeros, so every range keeps
// the size its descriptor announced.
void copy_memory(Out &out, uintptr_t from, uintptr_t len)
{
  while (len > 0 && out.ok)
  {
    size_t step = len < MAX_STACK_BYTES ? size_t(len) : MAX_STACK_BYTES;
    size_t got = read_memory(from, step);
    memset(mem_buf + got, 0, step - got);
    out.bytes(mem_buf, step);
    from += step;
    len -= step;
  }
}

void fill_context(const ucontext_t *uc)
{
  const greg_t *g = uc->uc_mcontext.gregs;
  uint64_t csgsfs = uint64_t(g[REG_CSGSFS]);
  Rec r(context_buf);
  r.zeros(48); // P1Home..P6Home
  r.u32(CONTEXT_FLAGS).u32(uc->uc_mcontext.fpregs ? uc->uc_mcontext.fpregs->mxcsr : 0x1F80);
  r.u16(uint16_t(csgsfs)).u16(0).u16(0).u16(uint16_t(csgsfs >> 32)).u16(uint16_t(csgsfs >> 16)).u16(uint16_t(csgsfs >> 48));
  r.u32(uint32_t(g[REG_EFL]));
  r.zeros(6 * 8); // debug registers
  const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8, REG_R9,
    REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (int reg : order)
    r.u64(uint64_t(g[reg]));
  if (uc->uc_mcontext.fpregs) // the FXSAVE image is the layout the minidump keeps
    r.raw(uc->uc_mcontext.fpregs, 512);
  else
    r.zeros(512);
  r.zeros(CONTEXT_SIZE - r.n); // vector registers and last-branch records
}
} // namespace

bool (*crash_dump_thread_stack_filter)(pid_t tid) = nullptr;

void crash_dump_prepare()
{
  thread_capture_prepare();
  read_start_blocks();
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d))
  {
    cpu_vendor[0] = b, cpu_vendor[1] = d, cpu_vendor[2] = c;
    if (__get_cpuid(1, &a, &b, &c, &d))
    {
      cpu_version = a;
      cpu_features = d;
      unsigned family = (a >> 8) & 0xF, model = (a >> 4) & 0xF;
      if (family == 0xF)
        family += (a >> 20) & 0xFF;
      if (family == 0x6 || family >= 0xF)
        model += ((a >> 16) & 0xF) << 4;
      cpu_level = uint16_t(family);
      cpu_revision = uint16_t((model << 8) | (a & 0xF));
    }
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_count = uint8_t(n > 255 ? 255 : n < 1 ? 1 : n);
  utsname u;
  if (uname(&u) == 0)
  {
    uint32_t *parts[3] = {&os_major, &os_minor, &os_build};
    const char *p = u.release;
    for (int i = 0; i < 3 && *p; i++)
    {
      uint32_t v = 0;
      for (; *p >= '0' && *p <= '9'; p++)
        v = v * 10 + uint32_t(*p - '0');
      *parts[i] = v;
      if (*p == '.')
        p++;
      else
        break;
    }
    snprintf(os_text, sizeof(os_text), "%s %s %s %s", u.sysname, u.release, u.version, u.machine);
  }
}

namespace
{
// The stack of one thread from its stack pointer (less the red zone) up to
// the end of its mapping, at most MAX_STACK_BYTES.
void write_thread(Out &out, ThreadEntry &t, bool with_stack)
{
  fill_context(t.context);
  t.contextRva = out.bytes(context_buf, CONTEXT_SIZE);
  const uintptr_t sp = uintptr_t(t.context->uc_mcontext.gregs[REG_RSP]);
  t.stackLo = sp >= RED_ZONE ? sp - RED_ZONE : 0;
  t.stackLen = 0;
  const Region *r = with_stack ? find_region(sp) : nullptr;
  if (r)
  {
    if (t.stackLo < r->start)
      t.stackLo = r->start;
    t.stackLen = r->end - t.stackLo;
    if (t.stackLen > MAX_STACK_BYTES)
      t.stackLen = MAX_STACK_BYTES;
    t.stackLen = read_memory(t.stackLo, t.stackLen);
  }
  t.stackRva = out.bytes(mem_buf, t.stackLen);
  out.align8();
}
} // namespace

int crash_dump_create(const char *path)
{
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0)
  {
    close(fd);
    return -1;
  }
  return fd;
}

bool crash_dump_write(int fd, const CrashDumpInfo &info)
{
  if (!info.context || lseek(fd, 0, SEEK_SET) != 0)
    return false;
  const uintptr_t ip = uintptr_t(info.context->uc_mcontext.gregs[REG_RIP]);
  static uint8_t rec_buf[16384];
  Out out;
  out.fd = fd;
  uint8_t header[32] = {};
  out.bytes(header, sizeof(header));

  // The others stop first, so that the map and their stacks are read while
  // nothing moves.
  const pid_t self = pid_t(syscall(SYS_gettid));
  int captured_count = thread_capture_stop_others(self, info.threadId, captured, CAPTURE_MAX_THREADS);
  read_maps();

  int threads = 0;
  thread_entries[threads++] = {info.threadId, info.context, 0, 0, 0, 0};
  for (int i = 0; i < captured_count; i++)
    if (captured[i].context)
      thread_entries[threads++] = {captured[i].tid, captured[i].context, 0, 0, 0, 0};
  for (int i = 0; i < threads; i++)
    write_thread(out, thread_entries[i],
      i == 0 || !crash_dump_thread_stack_filter || crash_dump_thread_stack_filter(thread_entries[i].tid));

  uintptr_t code_lo = 0, code_len = 0;
  if (const Region *code = find_region(ip))
  {
    code_lo = ip >= code->start + CODE_WINDOW / 2 ? ip - CODE_WINDOW / 2 : code->start;
    uintptr_t code_hi = code_lo + CODE_WINDOW < code->end ? code_lo + CODE_WINDOW : code->end;
    code_len = read_memory(code_lo, code_hi - code_lo);
  }
  const uint32_t code_rva = out.bytes(mem_buf, code_len);
  out.align8();

  Rec r(rec_buf);
  r.u32(uint32_t(threads));
  for (int i = 0; i < threads; i++)
  {
    const ThreadEntry &t = thread_entries[i];
    r.u32(uint32_t(t.tid)).u32(0).u32(0).u32(0).u64(0);
    r.u64(t.stackLo).u32(uint32_t(t.stackLen)).u32(t.stackRva).u32(CONTEXT_SIZE).u32(t.contextRva);
  }
  out.stream(STREAM_THREAD_LIST, out.rec(r), uint32_t(r.n));
  out.align8();
  const uint32_t context_rva = thread_entries[0].contextRva;

  if (info.signo)
  {
    r = Rec(rec_buf);
    r.u32(uint32_t(info.threadId)).u32(0);
    r.u32(uint32_t(info.signo)).u32(info.siginfo ? uint32_t(info.siginfo->si_code) : 0).u64(0);
    r.u64(info.siginfo ? uint64_t(uintptr_t(info.siginfo->si_addr)) : ip).u32(0).u32(0).zeros(15 * 8);
    r.u32(CONTEXT_SIZE).u32(context_rva);
    out.stream(STREAM_EXCEPTION, out.rec(r), uint32_t(r.n));
    out.align8();
  }

  for (int i = 0; i < module_count; i++)
    modules[i].nameRva = write_string(out, name_pool + modules[i].nameOff, modules[i].nameLen);
  out.align8();
  const uint32_t modules_rva = out.off;
  uint32_t modules_size = 0;
  {
    r = Rec(rec_buf);
    r.u32(uint32_t(module_count));
    for (int i = 0; i < module_count; i++)
    {
      if (r.n + 108 > sizeof(rec_buf))
      {
        modules_size += uint32_t(r.n);
        out.rec(r);
        r = Rec(rec_buf);
      }
      const Module &m = modules[i];
      uint64_t size = m.end - m.base;
      r.u64(m.base).u32(uint32_t(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size)).u32(0).u32(0).u32(m.nameRva);
      r.zeros(13 * 4).u32(0).u32(0).u32(0).u32(0).u64(0).u64(0);
    }
    modules_size += uint32_t(r.n);
    out.rec(r);
  }
  out.stream(STREAM_MODULE_LIST, modules_rva, modules_size);
  out.align8();

  r = Rec(rec_buf);
  uint32_t ranges = code_len ? 1 : 0;
  for (int i = 0; i < threads; i++)
    ranges += thread_entries[i].stackLen ? 1 : 0;
  r.u32(ranges);
  for (int i = 0; i < threads; i++)
    if (thread_entries[i].stackLen)
      r.u64(thread_entries[i].stackLo).u32(uint32_t(thread_entries[i].stackLen)).u32(thread_entries[i].stackRva);
  if (code_len)
    r.u64(code_lo).u32(uint32_t(code_len)).u32(code_rva);
  out.stream(STREAM_MEMORY_LIST, out.rec(r), uint32_t(r.n));
  out.align8();

  const uint32_t os_text_rva = write_string(out, os_text, strlen(os_text));
  out.align8();
  r = Rec(rec_buf);
  r.u16(ARCH_AMD64).u16(cpu_level).u16(cpu_revision).u8(cpu_count).u8(1);
  r.u32(os_major).u32(os_minor).u32(os_build).u32(PLATFORM_LINUX).u32(os_text_rva).u16(0).u16(0);
  r.u32(cpu_vendor[0]).u32(cpu_vendor[1]).u32(cpu_vendor[2]).u32(cpu_version).u32(cpu_features).u32(0);
  out.stream(STREAM_SYSTEM_INFO, out.rec(r), uint32_t(r.n));
  out.align8();

  r = Rec(rec_buf);
  r.u32(24).u32(MISC1_PROCESS_ID).u32(uint32_t(getpid())).u32(0).u32(0).u32(0);
  out.stream(STREAM_MISC_INFO, out.rec(r), uint32_t(r.n));
  out.align8();

  if (info.assertionExpression || info.assertionFile)
  {
    r = Rec(rec_buf);
    const char *const texts[] = {info.assertionExpression, "", info.assertionFile}; // expression, function, file
    for (const char *text : texts)
    {
      size_t start = r.n;
      put_utf16(r, text ? text : "", text ? strlen(text) : 0, ASSERTION_CHARS - 1);
      r.zeros(start + 2 * ASSERTION_CHARS - r.n);
    }
    r.u32(info.assertionLine).u32(0);
    out.stream(STREAM_ASSERTION_INFO, out.rec(r), uint32_t(r.n));
    out.align8();
  }

  uint32_t maps_size = 0;
  const uint32_t maps_rva = copy_file(out, "/proc/self/maps", maps_size);
  out.stream(STREAM_LINUX_MAPS, maps_rva, maps_size);
  out.align8();

  // Full memory: the descriptors here, their data after the directory, where
  // offsets may pass 32 bits.
  uint64_t full_count = 0;
  uint32_t full_rva = 0;
  if (info.fullMemory)
  {
    for (int i = 0; i < region_count; i++)
      if (regions[i].inFullDump)
        full_count++;
    full_rva = uint32_t(out.off);
  }
  const uint64_t full_size = info.fullMemory ? 16 + 16 * full_count : 0;
  const uint64_t dir_rva = out.off + full_size;
  const uint64_t full_data = dir_rva + uint64_t(out.streams + (info.fullMemory ? 1 : 0)) * 12;
  if (info.fullMemory)
  {
    r = Rec(rec_buf);
    r.u64(full_count).u64(full_data);
    for (int i = 0; i < region_count; i++)
    {
      if (!regions[i].inFullDump)
        continue;
      if (r.n + 16 > sizeof(rec_buf))
      {
        out.rec(r);
        r = Rec(rec_buf);
      }
      r.u64(regions[i].start).u64(regions[i].end - regions[i].start);
    }
    out.rec(r);
    out.stream(STREAM_MEMORY64_LIST, full_rva, uint32_t(full_size));
  }

  r = Rec(rec_buf);
  for (int i = 0; i < out.streams; i++)
    r.u32(out.dir[i].type).u32(out.dir[i].size).u32(out.dir[i].rva);
  out.rec(r);
  for (int i = 0; info.fullMemory && i < region_count; i++)
    if (regions[i].inFullDump)
      copy_memory(out, regions[i].start, regions[i].end - regions[i].start);
  thread_capture_release();

  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  Rec h(header);
  h.u32(MD_SIGNATURE).u32(MD_VERSION).u32(uint32_t(out.streams)).u32(uint32_t(dir_rva)).u32(0).u32(uint32_t(now.tv_sec));
  h.u64(info.fullMemory ? MD_FULL_MEMORY_FLAGS : 0);
  return out.ok && pwrite(fd, header, sizeof(header), 0) == ssize_t(sizeof(header));
}
