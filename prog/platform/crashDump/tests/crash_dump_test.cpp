/*
 * Forks a child that faults on purpose and dumps itself from its SIGSEGV handler, then checks the
 * file in the parent. The child prepares the writer, starts its workers, opens the file, installs
 * the handler and crashes; its exit status tells how the write went. The handler gets its settings
 * through globals that must be set before the fault. Dump indexes the stream directory, and the
 * tests read fields at the byte offsets crash_dump_write produces, so a layout change has to be
 * made on both sides. Some tests also load the dump in lldb, and one calls the writer directly
 * without a context.
 */
#include <missingTool.h>
#include <crash_dump.h>
#include <debuggerCheck.h>
#include <tempDir.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Lies in the lowest page, which is normally unmapped, and is not zero, so an address field left
// at zero would fail the exception check.
constexpr uintptr_t FAULT_ADDRESS = 0x10;
int dump_fd = -1;
bool dump_full_memory = false;
// Zero matches no thread, so every stack is kept until a test picks a worker.
pid_t stackless_tid = 0;
// Set only in the crashing child: a full dump must carry the child's text.
char memory_marker[64] = "parent";

// Runs inside the crash handler, so it only compares a global. The writer does not ask it about
// the crashed thread, whose stack is wanted in any case.
bool stack_wanted(pid_t tid) { return tid != stackless_tid; }

void write_dump_and_exit(int sig, siginfo_t *si, void *ctx)
{
  CrashDumpInfo info;
  info.signo = sig;
  info.siginfo = si;
  info.context = static_cast<const ucontext_t *>(ctx);
  info.threadId = pid_t(syscall(SYS_gettid));
  info.fullMemory = dump_full_memory;
  // Status 3 means a complete dump and 4 a failed one; 5 is left for a store that did not fault.
  // _exit skips the exit handlers and stream buffers inherited from the test process.
  _exit(crash_dump_write(dump_fd, info) ? 3 : 4);
}

std::atomic<int> workers_ready{0};
std::atomic<pid_t> worker_tids[3];

__attribute__((noinline)) void spin_in_worker_function(int index)
{
  // The thread id is stored before the count goes up, so whoever sees the full count can read
  // every id. The array bounds a test to three workers.
  worker_tids[index] = pid_t(syscall(SYS_gettid));
  workers_ready++;
  // The atomic add gives the endless loop a side effect, so the compiler may not assume that it
  // ends. The thread stops only when the process exits.
  for (std::atomic<unsigned long> n{0};; n.fetch_add(1, std::memory_order_relaxed))
  {}
}

void *worker(void *arg)
{
  spin_in_worker_function(int(intptr_t(arg)));
  return nullptr;
}

// Tests fill this by position, as in {3, false, true} for three workers, no full memory and the
// last stack left out, so the field order matters.
struct ChildOptions
{
  int workers = 0;
  bool fullMemory = false;
  bool lastWorkerStackless = false;
};

// Kept out of line so that a backtrace shows this name, and without the undefined-behaviour check
// so that the store itself raises the signal.
__attribute__((noinline, no_sanitize("undefined"))) void crash_in_named_function()
{
  volatile int *volatile target = reinterpret_cast<int *>(FAULT_ADDRESS);
  *target = 1;
}

// Crashes a child process that writes its dump to `path`.
void crash_child(const std::string &path, const ChildOptions &opt = {})
{
  // fork copies only the calling thread, so the child's thread list is exactly this thread plus
  // the workers started below.
  pid_t pid = fork();
  if (pid == 0)
  {
    crash_dump_prepare();
    crash_dump_thread_stack_filter = stack_wanted;
    dump_full_memory = opt.fullMemory;
    strcpy(memory_marker, "child-only-marker-text");
    for (int i = 0; i < opt.workers; i++)
    {
      pthread_t t;
      pthread_create(&t, nullptr, worker, reinterpret_cast<void *>(intptr_t(i)));
    }
    // Without this wait the dump could catch a worker before it entered its named function, and
    // the id read next could still be 0.
    while (workers_ready.load() < opt.workers)
      sched_yield();
    if (opt.lastWorkerStackless && opt.workers > 0)
      stackless_tid = worker_tids[opt.workers - 1];
    dump_fd = crash_dump_create(path.c_str());
    // Static storage keeps the handler's stack apart from the thread stack that is being dumped.
    static char alt[65536];
    stack_t ss{};
    ss.ss_sp = alt;
    ss.ss_size = sizeof(alt);
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = write_dump_and_exit;
    // SA_SIGINFO passes the fault address and the registers to the handler; SA_ONSTACK moves it to
    // the stack set above.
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

// Holds the whole file and maps each stream type to its size and offset. A file shorter than the
// 32-byte header leaves the map empty. The readers check no bounds, so a test must first make sure
// that the stream it reads exists.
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
      // The header keeps the stream count at 8 and the directory offset at 12. Entries take 12
      // bytes (type, size, offset): with the directory at 4000, entry 2 is at 4024.
      uint32_t at = u32(12) + i * 12;
      streams[u32(at)] = {u32(at + 4), u32(at + 8)};
    }
  }
  uint16_t u16(size_t at) const { uint16_t v; memcpy(&v, bytes.data() + at, 2); return v; }
  uint32_t u32(size_t at) const { uint32_t v; memcpy(&v, bytes.data() + at, 4); return v; }
  uint64_t u64(size_t at) const { uint64_t v; memcpy(&v, bytes.data() + at, 8); return v; }
  uint32_t rva(uint32_t type) const { return streams.at(type).second; }
  // The leading length counts bytes without the terminator: a 6-character path has length 12 and
  // its units start at at + 4. Each unit is cut to one char, so only ASCII names compare
  // correctly.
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
  // Declared first because members are initialised in order, and both dir and path draw on it.
  TempDir tree{"kvdump"};
  const std::string &dir = tree.path;
  std::string path;
  explicit TempFile(const char *name) : path(tree.file(name)) {}
};

std::string self_path()
{
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  // readlink adds no terminator, so the returned length sets the end; a failure gives an empty
  // string.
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
  // The record ends with the context's size at 160 and its offset at 164, after 40 bytes of fields
  // and 15 parameters of 8 bytes.
  uint32_t ctx = d.u32(ex + 164);
  EXPECT_EQ(d.u32(ex + 160), 1232u);
  EXPECT_EQ(d.u32(ctx + 48) & 0x00100000u, 0x00100000u);
  // The general registers start at 0x78 in the order RAX, RCX, RDX, RBX, RSP, which puts RSP at
  // 0x78 + 4 * 8 = 0x98; RIP is the 17th, at 0xF8.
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
  // Descriptors take 16 bytes after the 4-byte count, so the second, the code window, starts at 20
  // and has its size at 28.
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
  // The writer sends a long list out in pieces, so the announced size must be their sum: 3 modules
  // give 4 + 3 * 108 = 328.
  EXPECT_EQ(d.streams.at(4).first, 4 + d.u32(mods) * 108);

  uint32_t si = d.rva(7);
  EXPECT_EQ(d.u16(si), 9u); // AMD64
  EXPECT_EQ(d.u32(si + 20), 0x8201u);
  EXPECT_NE(d.u32(d.rva(15) + 8), 0u); // the process id
}

TEST(CrashDump, TheFileIsReadableByItsUserOnly)
{
  TempFile tmp("segv.dmp");
  // As an older build left it: the dump takes its place, not its mode.
  std::ofstream(tmp.path) << "an older dump";
  // The mode given to open counts only for a new file, so this one ends up at 0600 only through
  // the fchmod in crash_dump_create.
  chmod(tmp.path.c_str(), 0644);
  crash_child(tmp.path);
  struct stat st;
  ASSERT_EQ(stat(tmp.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Dump(tmp.path).bytes.substr(0, 4), "MDMP");
}

TEST(CrashDump, TheArgumentsAndTheEnvironmentTheProcessStartedWithAreNotInTheDump)
{
  TempFile tmp("segv.dmp");
  crash_child(tmp.path);
  const std::string bytes = Dump(tmp.path).bytes;
  // The child's strings are this process's. The first argument is the
  // program's path, which the module list names.
  std::vector<std::string> strings;
  std::ifstream environment("/proc/self/environ"), args("/proc/self/cmdline");
  for (std::string entry; std::getline(environment, entry, '\0');)
    strings.push_back(entry);
  std::string arg;
  for (std::getline(args, arg, '\0'); std::getline(args, arg, '\0');)
    strings.push_back(arg);
  ASSERT_FALSE(strings.empty());
  for (const std::string &text : strings)
  {
    // Shorter strings could turn up in the dump by chance.
    if (text.size() >= 8)
    {
      EXPECT_EQ(bytes.find(text), std::string::npos) << text;
    }
  }
}

TEST(CrashDump, DebuggerOpensTheDumpAndUnwindsIntoTheFaultingFunction)
{
  if (system("command -v lldb > /dev/null 2>&1") != 0)
    KV_SKIP_MISSING_TOOL("lldb");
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
  // The descriptor is valid and writable, so the refusal can come only from the missing context.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  CrashDumpInfo info;
  EXPECT_FALSE(crash_dump_write(fd, info));
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 0);
  close(fd);
}

TEST(CrashDump, OtherThreadsAreListedWithTheirRegistersAndStacks)
{
  TempFile tmp("threads.dmp");
  crash_child(tmp.path, {3, false, true});
  Dump d(tmp.path);
  uint32_t tl = d.rva(3);
  ASSERT_EQ(d.u32(tl), 4u) << "the crashed thread and three workers";
  uint32_t ex = d.rva(6);
  EXPECT_EQ(d.u32(tl + 4), d.u32(ex)) << "the crashed thread comes first";
  int withStack = 0;
  for (uint32_t i = 0; i < 4; i++)
  {
    uint32_t t = tl + 4 + i * 48;
    uint32_t ctx = d.u32(t + 44);
    const uint64_t rsp = d.u64(ctx + 0x98), stack = d.u64(t + 24);
    const uint32_t size = d.u32(t + 32);
    if (size)
    {
      withStack++;
      EXPECT_LE(stack, rsp);
      EXPECT_GT(stack + size, rsp);
    }
  }
  // A stack left out has size 0 and no entry in the memory list, while its registers are still
  // checked above.
  EXPECT_EQ(withStack, 3) << "one worker's stack was asked to stay out";
  // memory list: three stacks and the code window
  EXPECT_EQ(d.u32(d.rva(5)), 4u);
  EXPECT_FALSE(d.streams.count(9)) << "no full memory unless asked";
}

TEST(CrashDump, DebuggerShowsEveryThreadInItsOwnFunction)
{
  if (system("command -v lldb > /dev/null 2>&1") != 0)
    KV_SKIP_MISSING_TOOL("lldb");
  TempFile tmp("lldb_threads.dmp");
  crash_child(tmp.path, {2, false, false});
  std::string text = run_lldb(tmp.path, "-o 'thread list' -o 'bt all'");
  EXPECT_NE(text.find("thread #3"), std::string::npos) << text;
  size_t first = text.find("spin_in_worker_function");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("spin_in_worker_function", first + 1), std::string::npos) << "both workers unwind" << text;
  EXPECT_NE(text.find("crash_in_named_function"), std::string::npos) << text;
}

TEST(CrashDump, AFullDumpHoldsEveryReadableMappingByte)
{
  TempFile tmp("full.dmp");
  crash_child(tmp.path, {1, true, false});
  Dump d(tmp.path);
  ASSERT_TRUE(d.streams.count(9));
  EXPECT_EQ(d.u64(24), 0x1826u) << "the header announces a full-memory dump";
  uint32_t m = d.rva(9);
  const uint64_t count = d.u64(m), base = d.u64(m + 8);
  EXPECT_EQ(d.streams.at(9).first, 16 + 16 * count);
  // fork keeps the address layout, so the parent's address of the marker is also the child's. The
  // parent's copy still says "parent", so a match must come from the dump.
  const uint64_t marker = uint64_t(uintptr_t(memory_marker));
  uint64_t at = base, total = 0;
  bool found = false;
  for (uint64_t i = 0; i < count; i++)
  {
    const uint64_t start = d.u64(m + 16 + 16 * i), size = d.u64(m + 24 + 16 * i);
    if (marker >= start && marker < start + size)
    {
      found = true;
      ASSERT_LE(at + (marker - start) + 23, d.bytes.size());
      // 23 is the 22 characters of the marker plus its terminator.
      EXPECT_EQ(d.bytes.substr(at + (marker - start), 23), std::string("child-only-marker-text", 23));
    }
    // The ranges' data lie back to back in descriptor order, so adding up the sizes gives each
    // range's place in the file.
    at += size;
    total += size;
  }
  EXPECT_TRUE(found) << "the data section is in the dump";
  EXPECT_EQ(base + total, d.bytes.size()) << "the data of every range follows the directory";

  if (system("command -v lldb > /dev/null 2>&1") == 0)
  {
    char cmd[128];
    snprintf(cmd, sizeof(cmd), "-o 'memory read -c 22 -f c 0x%llx'", (unsigned long long)marker);
    std::string text = run_lldb(tmp.path, cmd);
    EXPECT_NE(text.find("child-only-marker-text"), std::string::npos) << text;
  }
}
