// A text crash dump: the crash description, the faulting thread's registers
// and return addresses, the raw words at the top of its stack and the
// process's memory map, written with write(2) only.
#include <crash_dump.h>

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
constexpr size_t STACK_WORDS = 256;

bool put(int fd, const char *s, size_t n)
{
  while (n > 0)
  {
    ssize_t w = write(fd, s, n);
    if (w <= 0)
      return false;
    s += w;
    n -= size_t(w);
  }
  return true;
}
bool put(int fd, const char *s) { return put(fd, s, strlen(s)); }

bool put_hex(int fd, uint64_t v)
{
  char tmp[19] = "0x";
  for (int i = 0; i < 16; i++)
    tmp[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 15];
  return put(fd, tmp, 18);
}

bool copy_file(int fd, const char *path)
{
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  char buf[4096];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf, sizeof(buf))) > 0 && ok)
    ok = put(fd, buf, size_t(n));
  close(in);
  return ok;
}
} // namespace

void crash_dump_prepare() {}

bool crash_dump_write(int fd, const CrashDumpInfo &info)
{
  bool ok = put(fd, "KVCRASH 1\n");
  if (info.text)
    ok = ok && put(fd, info.text) && put(fd, "\n");
  ok = ok && put(fd, "fault address: ") && put_hex(fd, uint64_t(uintptr_t(info.siginfo ? info.siginfo->si_addr : nullptr)));
  ok = ok && put(fd, "\nreturn addresses:\n");
  for (int i = 0; i < info.stackCount; i++)
    ok = ok && put(fd, "  ") && put_hex(fd, uint64_t(uintptr_t(info.stack[i]))) && put(fd, "\n");
  if (info.context)
  {
    uintptr_t sp = uintptr_t(info.context->uc_mcontext.gregs[REG_RSP]);
    uint64_t words[STACK_WORDS];
    iovec local{words, sizeof(words)};
    iovec remote{reinterpret_cast<void *>(sp), sizeof(words)};
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    ok = ok && put(fd, "stack memory:\n");
    for (ssize_t i = 0; i < got / 8; i++)
      ok = ok && put(fd, "  ") && put_hex(fd, sp + uint64_t(i) * 8) && put(fd, " ") && put_hex(fd, words[i]) && put(fd, "\n");
  }
  ok = ok && put(fd, "memory map:\n") && copy_file(fd, "/proc/self/maps");
  return ok;
}
