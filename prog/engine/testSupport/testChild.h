// Programs the tests start beside them (the services they talk to, helper
// servers, X servers, peers): none outlives the test program that started
// it.
//
// - Its parent-death signal is set in the child before the program runs
//   (SIGTERM unless asked otherwise): a test program that crashes, is killed
//   or ends without stopping it takes it along. The signal follows the
//   thread that made the child, so every child is made by one thread that
//   lives as long as the process.
// - It leads a process group of its own, and what it starts (nginx's
//   workers, say) joins that group: kv_stop_child ends the whole group.
// - It inherits no descriptor but the three standard ones and those named,
//   so it never holds the test runner's pipes open.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

struct KvChildOptions
{
  // Descriptors for the child's standard input, output and error: -1 keeps
  // this program's, KV_CHILD_NULL is /dev/null.
  int in = -1, out = -1, err = -1;
  // More descriptors the child keeps under their own numbers.
  std::vector<int> keep;
  // "NAME=value" entries in place of this program's environment (null: this
  // program's).
  const std::vector<std::string> *environment = nullptr;
  // Sent to the child when this program ends.
  int deathSignal = SIGTERM;
};
constexpr int KV_CHILD_NULL = -2;

namespace kv_test_child
{
// The thread every child is made on; one per process (a forked test program
// makes its own).
class Maker
{
public:
  static Maker &instance()
  {
    static std::mutex guard;
    static Maker *made = nullptr;
    std::lock_guard<std::mutex> hold(guard);
    if (!made || made->owner != getpid())
      made = new Maker; // lives as long as the process, as its thread does
    return *made;
  }
  pid_t run(const std::function<pid_t()> &job)
  {
    std::lock_guard<std::mutex> one(calls);
    std::unique_lock<std::mutex> hold(lock);
    pending = &job;
    answered = false;
    ready.notify_all();
    done.wait(hold, [this] { return answered; });
    return result;
  }

private:
  Maker() : owner(getpid()) { std::thread([this] { loop(); }).detach(); }
  void loop()
  {
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
      ready.wait(hold, [this] { return pending != nullptr; });
      result = (*pending)();
      pending = nullptr;
      answered = true;
      done.notify_all();
    }
  }

  const pid_t owner;
  std::mutex calls, lock;
  std::condition_variable ready, done;
  const std::function<pid_t()> *pending = nullptr;
  bool answered = false;
  pid_t result = -1;
};

// Only async-signal-safe calls between fork and exec. `keep` is sorted.
inline void close_all_but(const std::vector<int> &keep)
{
  unsigned first = 3;
  for (int k : keep)
  {
    if (k < int(first))
      continue;
    if (unsigned(k) > first)
      close_range(first, unsigned(k) - 1, 0);
    first = unsigned(k) + 1;
  }
  close_range(first, ~0u, 0);
}

inline void place(int from, int to)
{
  if (from == KV_CHILD_NULL)
  {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != to)
    {
      dup2(null, to);
      close(null);
    }
  }
  else if (from >= 0 && from != to)
    dup2(from, to);
}
} // namespace kv_test_child

// Starts `args` (args[0] looked up on the PATH); its process id, or -1.
inline pid_t kv_start_child(const std::vector<std::string> &args, const KvChildOptions &options = {})
{
  if (args.empty())
    return -1;
  // Everything the child reads is made before the fork.
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  if (options.environment)
  {
    for (const std::string &e : *options.environment)
      envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
  }
  std::vector<int> keep = options.keep;
  std::sort(keep.begin(), keep.end());
  const pid_t parent = getpid();
  const std::function<pid_t()> job = [&]() -> pid_t {
    const pid_t pid = fork();
    if (pid == 0)
    {
      prctl(PR_SET_PDEATHSIG, options.deathSignal);
      if (getppid() != parent)
        _exit(127); // the test program is already gone
      setpgid(0, 0);
      kv_test_child::place(options.in, 0);
      kv_test_child::place(options.out, 1);
      kv_test_child::place(options.err, 2);
      kv_test_child::close_all_but(keep);
      for (int fd : keep)
        fcntl(fd, F_SETFD, 0);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGPIPE, SIG_DFL);
      if (options.environment)
        execvpe(argv[0], argv.data(), envp.data());
      else
        execvp(argv[0], argv.data());
      _exit(127);
    }
    if (pid > 0)
      setpgid(pid, pid); // the same as the child's own call, whichever comes first
    return pid;
  };
  return kv_test_child::Maker::instance().run(job);
}

namespace kv_test_child
{
// True while `pid` is a child of this program not yet reaped.
inline bool unreaped(pid_t pid)
{
  siginfo_t info = {};
  return pid > 0 && waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}
} // namespace kv_test_child

// Ends the process groups of the children at once: SIGTERM, up to
// `grace_ms` for each child to end, then SIGKILL to whatever is left of its
// group; reaps the children. Children already reaped are left alone.
inline void kv_stop_children(const std::vector<pid_t> &pids, int grace_ms = 5000)
{
  std::vector<pid_t> live;
  for (pid_t pid : pids)
    if (kv_test_child::unreaped(pid))
    {
      live.push_back(pid);
      if (killpg(pid, SIGTERM) != 0)
        kill(pid, SIGTERM);
    }
  for (int waited = 0; waited <= grace_ms && !live.empty(); waited += 10)
  {
    std::erase_if(live, [](pid_t pid) {
      if (waitpid(pid, nullptr, WNOHANG) == 0)
        return false;
      killpg(pid, SIGKILL); // what the child left in its group
      return true;
    });
    const timespec tick = {0, 10 * 1000 * 1000};
    nanosleep(&tick, nullptr);
  }
  for (pid_t pid : live)
  {
    killpg(pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The same for one child; its wait status, or -1 when it was not an unreaped
// child of this program.
inline int kv_stop_child(pid_t pid, int grace_ms = 5000)
{
  if (!kv_test_child::unreaped(pid))
    return -1;
  if (killpg(pid, SIGTERM) != 0)
    kill(pid, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited <= grace_ms && ended == 0; waited += 10)
  {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0)
    {
      const timespec tick = {0, 10 * 1000 * 1000};
      nanosleep(&tick, nullptr);
    }
  }
  killpg(pid, SIGKILL);
  if (ended == 0)
  {
    kill(pid, SIGKILL);
    ended = waitpid(pid, &status, 0);
  }
  return ended == pid ? status : -1;
}

// A process as /proc shows it: its id and its start time (a later process
// that gets the same id has another).
struct KvProcess
{
  pid_t pid = 0;
  unsigned long long started = 0;
  bool operator==(const KvProcess &) const = default;
};

namespace kv_test_child
{
// The parent, the state letter and the start time from /proc/<pid>/stat.
inline bool read_stat(pid_t pid, pid_t &parent, char &state, unsigned long long &started)
{
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/stat", int(pid));
  FILE *f = fopen(path, "r");
  if (!f)
    return false;
  char text[1024];
  const size_t got = fread(text, 1, sizeof(text) - 1, f);
  fclose(f);
  text[got] = '\0';
  // The name in parentheses may hold anything; the fields follow the last ')'.
  const char *rest = strrchr(text, ')');
  if (!rest)
    return false;
  int ppid = 0;
  if (sscanf(rest + 2, "%c %d", &state, &ppid) != 2)
    return false;
  parent = ppid;
  const char *field = rest + 2;
  for (int i = 0; i < 19 && field; i++) // the start time is the 20th field after the name
    if ((field = strchr(field, ' ')))
      field++;
  started = field ? strtoull(field, nullptr, 10) : 0;
  return true;
}
} // namespace kv_test_child

// Every process under `pid`: its children, theirs, and so on.
inline std::vector<KvProcess> kv_descendants(pid_t pid)
{
  std::vector<std::pair<pid_t, KvProcess>> all; // (parent, process)
  if (DIR *d = opendir("/proc"))
  {
    while (dirent *e = readdir(d))
    {
      const pid_t p = pid_t(atoi(e->d_name));
      pid_t parent = 0;
      char state = 0;
      unsigned long long started = 0;
      if (p > 0 && kv_test_child::read_stat(p, parent, state, started))
        all.push_back({parent, {p, started}});
    }
    closedir(d);
  }
  std::vector<KvProcess> found;
  std::vector<pid_t> todo = {pid};
  while (!todo.empty())
  {
    const pid_t parent = todo.back();
    todo.pop_back();
    for (const auto &[of, process] : all)
      if (of == parent)
      {
        found.push_back(process);
        todo.push_back(process.pid);
      }
  }
  return found;
}

// The process itself, as kv_descendants lists them.
inline KvProcess kv_process(pid_t pid)
{
  pid_t parent = 0;
  char state = 0;
  unsigned long long started = 0;
  return kv_test_child::read_stat(pid, parent, state, started) ? KvProcess{pid, started} : KvProcess{};
}

// True while the process runs: it exists with the same start time and is
// no zombie.
inline bool kv_running(const KvProcess &process)
{
  pid_t parent = 0;
  char state = 0;
  unsigned long long started = 0;
  return process.pid > 0 && kv_test_child::read_stat(process.pid, parent, state, started) &&
         started == process.started && state != 'Z' && state != 'X';
}

// The processes of `watched` still running after up to `limit_ms`.
inline std::vector<KvProcess> kv_still_running(const std::vector<KvProcess> &watched, int limit_ms)
{
  std::vector<KvProcess> left = watched;
  for (int waited = 0;; waited += 50)
  {
    std::erase_if(left, [](const KvProcess &p) { return !kv_running(p); });
    if (left.empty() || waited >= limit_ms)
      return left;
    const timespec tick = {0, 50 * 1000 * 1000};
    nanosleep(&tick, nullptr);
  }
}
