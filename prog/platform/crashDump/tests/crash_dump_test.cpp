#include <crash_dump.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr uintptr_t FAULT_ADDRESS = 0x10;
int dump_fd = -1;

void write_dump_and_exit(int sig, siginfo_t *si, void *ctx)
{
  CrashDumpInfo info;
  info.signo = sig;
  info.siginfo = si;
  info.context = static_cast<const ucontext_t *>(ctx);
  info.threadId = pid_t(syscall(SYS_gettid));
  _exit(crash_dump_write(dump_fd, info) ? 3 : 4);
}

__attribute__((noinline, no_sanitize("undefined"))) void crash_in_named_function()
{
  volatile int *volatile target = reinterpret_cast<int *>(FAULT_ADDRESS);
  *target = 1;
}

// Crashes a child process that writes its dump to `path`.
void crash_child(const std::string &path)
{
  pid_t pid = fork();
  if (pid == 0)
  {
    crash_dump_prepare();
    dump_fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    static char alt[65536];
    stack_t ss{};
    ss.ss_sp = alt;
    ss.ss_size = sizeof(alt);
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = write_dump_and_exit;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGSEGV, &sa, nullptr);
    crash_in_named_function();
    _exit(5);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 3) << "the writer reported a failed write";
}

struct Dump
{
  std::string bytes;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams; // type -> (size, rva)

  explicit Dump(const std::string &path)
  {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    bytes = s.str();
    if (bytes.size() < 32)
      return;
    for (uint32_t i = 0; i < u32(8); i++)
    {
      uint32_t at = u32(12) + i * 12;
      streams[u32(at)] = {u32(at + 4), u32(at + 8)};
    }
  }
  uint16_t u16(size_t at) const { uint16_t v; memcpy(&v, bytes.data() + at, 2); return v; }
  uint32_t u32(size_t at) const { uint32_t v; memcpy(&v, bytes.data() + at, 4); return v; }
  uint64_t u64(size_t at) const { uint64_t v; memcpy(&v, bytes.data() + at, 8); return v; }
  uint32_t rva(uint32_t type) const { return streams.at(type).second; }
  std::string name(uint32_t at) const
  {
    std::string s;
    for (uint32_t i = 0; i < u32(at) / 2; i++)
      s += char(u16(at + 4 + 2 * i));
    return s;
  }
};

// A file name in a scratch folder that is removed with the fixture.
struct TempFile
{
  std::string dir, path;
  explicit TempFile(const char *name)
  {
    char tmpl[] = "/tmp/kvdumpXXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/" + name;
  }
  ~TempFile()
  {
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

std::string self_path()
{
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  return std::string(buf, n > 0 ? size_t(n) : 0);
}
} // namespace

TEST(CrashDump, WritesAMinidumpOfTheFaultingThread)
{
  TempFile tmp("segv.dmp");
  const std::string &path = tmp.path;
  crash_child(path);
  Dump d(path);
  ASSERT_GE(d.bytes.size(), 32u);
  EXPECT_EQ(d.bytes.substr(0, 4), "MDMP");
  EXPECT_EQ(d.u32(4) & 0xFFFF, 0xa793u);
  for (uint32_t type : {3u, 4u, 5u, 6u, 7u, 15u, 0x47670009u})
    ASSERT_TRUE(d.streams.count(type)) << "stream " << type;

  // exception: signal number, fault address, the thread's context
  uint32_t ex = d.rva(6);
  EXPECT_EQ(d.u32(ex + 8), uint32_t(SIGSEGV));
  EXPECT_EQ(d.u64(ex + 24), FAULT_ADDRESS);
  uint32_t ctx = d.u32(ex + 164);
  EXPECT_EQ(d.u32(ex + 160), 1232u);
  EXPECT_EQ(d.u32(ctx + 48) & 0x00100000u, 0x00100000u);
  const uint64_t rsp = d.u64(ctx + 0x98), rip = d.u64(ctx + 0xF8);

  // thread list: one thread, same context, stack memory covering the stack pointer
  uint32_t tl = d.rva(3);
  ASSERT_EQ(d.u32(tl), 1u);
  EXPECT_EQ(d.u32(tl + 4), d.u32(ex));
  const uint64_t stack_start = d.u64(tl + 4 + 24);
  const uint32_t stack_size = d.u32(tl + 4 + 32);
  EXPECT_LE(stack_start, rsp);
  EXPECT_GT(stack_start + stack_size, rsp + 64);
  EXPECT_EQ(d.u32(tl + 4 + 44), ctx);

  // memory list holds the stack and the code at the faulting instruction
  uint32_t ml = d.rva(5);
  ASSERT_EQ(d.u32(ml), 2u);
  EXPECT_EQ(d.u64(ml + 4), stack_start);
  EXPECT_LE(d.u64(ml + 20), rip);
  EXPECT_GT(d.u64(ml + 20) + d.u32(ml + 28), rip);

  // module list names this program, with its base below the faulting code
  uint32_t mods = d.rva(4);
  bool found = false;
  for (uint32_t i = 0; i < d.u32(mods); i++)
  {
    uint32_t m = mods + 4 + i * 108;
    if (d.name(d.u32(m + 20)) == self_path())
    {
      found = true;
      EXPECT_LE(d.u64(m), rip);
      EXPECT_GT(d.u64(m) + d.u32(m + 8), rip);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(d.streams.at(4).first, 4 + d.u32(mods) * 108);

  uint32_t si = d.rva(7);
  EXPECT_EQ(d.u16(si), 9u); // AMD64
  EXPECT_EQ(d.u32(si + 20), 0x8201u);
  EXPECT_NE(d.u32(d.rva(15) + 8), 0u); // the process id
}

TEST(CrashDump, DebuggerOpensTheDumpAndUnwindsIntoTheFaultingFunction)
{
  if (system("command -v lldb > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "lldb is not installed";
  TempFile tmp("lldb.dmp");
  const std::string &path = tmp.path;
  crash_child(path);
  const std::string out = path + ".txt";
  std::string cmd = "lldb --batch -c " + path + " -o 'thread list' -o 'bt' > " + out + " 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ifstream f(out);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_NE(s.str().find("SIGSEGV"), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("crash_in_named_function"), std::string::npos) << s.str();
  // the caller frame is only found by unwinding through the dumped stack
  EXPECT_NE(s.str().find("crash_child"), std::string::npos) << s.str();
}

TEST(CrashDump, NoContextWritesNothing)
{
  TempFile tmp("none.dmp");
  const std::string &path = tmp.path;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  CrashDumpInfo info;
  EXPECT_FALSE(crash_dump_write(fd, info));
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 0);
  close(fd);
}
