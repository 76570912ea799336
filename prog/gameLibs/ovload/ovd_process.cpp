/*
 * Finds processes through /proc and stops them, to free a file that a stale copy of this program
 * still holds. Only processes of the current user are looked at. For a busy file, the holders are
 * collected first, then narrowed down to other processes running our own executable; of those, one
 * that listens on a single-instance socket counts as alive and is left alone, and the others are
 * stopped. Stopping asks with SIGTERM first and uses SIGKILL when that does not end the process in
 * time.
 */
#include <ovload/ovd_process.h>

#include <ov_file.h>
#include <ov_log.h>
#include <single_instance.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// The wait after each signal, so stopping a process can take about twice this long.
constexpr int POLITE_WAIT_MS = 2000;

// Made as a raw system call, so it needs no C library wrapper; negative on failure.
int pidfd_open_of(uint32_t pid) { return int(syscall(SYS_pidfd_open, pid_t(pid), 0)); }

// The process has ended once its pidfd reads ready.
bool ended_within(int pidfd, int ms)
{
  pollfd p = {pidfd, POLLIN, 0};
  int rc;
  // A signal to this process can interrupt the poll; it then starts over with the full time. A
  // timeout gives 0 and an error a negative number, and both read as "not ended".
  do
    rc = poll(&p, 1, ms);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}
} // namespace

namespace
{
// More holders than this are not a stale copy of ours to close.
const size_t MAX_BLOCKERS = 64;
// /proc/net/unix: a socket that accepts connections.
const unsigned long SOCKET_ACCEPTS = 0x10000;

std::string link_of(const std::string &path)
{
  char target[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length. A failure
  // gives an empty string.
  const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The pids of this user's processes; every other process is out of reach.
std::vector<uint32_t> own_processes()
{
  std::vector<uint32_t> pids;
  DIR *proc = opendir("/proc");
  if (!proc)
    return pids;
  const uid_t me = getuid();
  while (dirent *e = readdir(proc))
  {
    char *end = nullptr;
    const unsigned long pid = strtoul(e->d_name, &end, 10);
    struct stat st;
    // Names that are not whole numbers, such as "self" or "net", are skipped. A process may end
    // while the folder is read; its stat then fails and it is left out.
    if (pid && !*end && stat((std::string("/proc/") + e->d_name).c_str(), &st) == 0 && st.st_uid == me)
      pids.push_back(uint32_t(pid));
  }
  closedir(proc);
  return pids;
}

// The targets of a process's descriptors (files, "socket:[inode]", ...).
std::vector<std::string> open_files(uint32_t pid)
{
  std::vector<std::string> targets;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR *fds = opendir(folder.c_str());
  // An empty result covers a process that has ended or may not be inspected, as well as one with
  // nothing open.
  if (!fds)
    return targets;
  while (dirent *e = readdir(fds))
    if (e->d_name[0] != '.')
      if (std::string target = link_of(folder + "/" + e->d_name); !target.empty())
        targets.push_back(std::move(target));
  closedir(fds);
  return targets;
}

// "socket:[inode]" of every listening single-instance socket.
std::set<std::string> single_instance_sockets()
{
  std::set<std::string> sockets;
  const std::string prefix = single_instance_address("");
  std::ifstream table("/proc/net/unix");
  std::string line;
  // The first line holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line))
  {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, path;
    // A socket without a name has no path column, so reading the fields fails and it is skipped.
    // The flags are hexadecimal: 00010000 has the listening bit, 00000000 does not. The rfind from
    // position 0 tests only whether the path starts with the prefix.
    if (fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path &&
        (strtoul(flags.c_str(), nullptr, 16) & SOCKET_ACCEPTS) && path.rfind(prefix, 0) == 0)
      sockets.insert("socket:[" + inode + "]");
  }
  return sockets;
}

std::string process_name(uint32_t pid)
{
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}
} // namespace

bool ovd_list_processes(std::map<OvPath, uint32_t> &processes)
{
  DIR *proc = opendir("/proc");
  if (!proc)
  {
    ov_log("Couldn't get process snapshot, error %d", errno);
    return false;
  }
  const uid_t me = getuid();
  while (dirent *e = readdir(proc))
  {
    char *end = nullptr;
    const unsigned long pid = strtoul(e->d_name, &end, 10);
    if (!pid || *end)
      continue;
    const std::string base = std::string("/proc/") + e->d_name;
    struct stat st;
    if (stat(base.c_str(), &st) != 0 || st.st_uid != me)
      continue;
    char image[PATH_MAX];
    const ssize_t n = readlink((base + "/exe").c_str(), image, sizeof(image) - 1);
    if (n <= 0)
      continue; // kernel threads and processes that are already gone
    image[n] = '\0';
    // Keyed by image path, so of several processes with the same image the one read last remains.
    processes[OvPath(image)] = uint32_t(pid);
  }
  closedir(proc);
  return true;
}

uint32_t ovd_find_process_by_path(const OvPath &path)
{
  std::map<OvPath, uint32_t> processes;
  ovd_list_processes(processes);
  // The exe links hold resolved paths, so symbolic links in the given path must be resolved for
  // the lookup to match. When that fails, the path is used as given.
  char *real = realpath(path.c_str(), nullptr);
  const OvPath key(real ? real : path.c_str());
  free(real);
  const auto found = processes.find(key);
  // 0 means not found, which also covers a failed listing, as the map is then empty.
  return found == processes.end() ? 0 : found->second;
}

bool ovd_stop_process(uint32_t pid)
{
  const int pidfd = pidfd_open_of(pid);
  if (pidfd < 0 || kill(pid_t(pid), SIGTERM) != 0)
  {
    ov_log("Couldn't open process %d for killing", int(pid));
    if (pidfd >= 0)
      close(pidfd);
    return false;
  }
  // The process gets time to leave by itself before SIGKILL, which it cannot catch.
  if (ended_within(pidfd, POLITE_WAIT_MS))
    ov_log("Process %d has been stopped", int(pid));
  else if (kill(pid_t(pid), SIGKILL) == 0)
  {
    // The end comes a little after the signal, so this gives the process time to go and its files
    // time to be released.
    ended_within(pidfd, POLITE_WAIT_MS);
    ov_log("Process %d has been terminated", int(pid));
  }
  else
    ov_log("Couldn't terminate process %d, error %d", int(pid), errno);
  close(pidfd);
  return true;
}

void ovd_close_file_blockers(const OvPath &path)
{
  char *real = realpath(path.c_str(), nullptr);
  const std::string file = real ? real : path.text();
  free(real);
  // A program holds its own image as well (ETXTBSY for a writer).
  std::vector<uint32_t> holders;
  // A holder either runs the file as its program or has it among its open descriptors; both are
  // compared by resolved path.
  for (const uint32_t pid : own_processes())
  {
    const std::vector<std::string> files = open_files(pid);
    if (link_of("/proc/" + std::to_string(pid) + "/exe") == file ||
        std::find(files.begin(), files.end(), file) != files.end())
      holders.push_back(pid);
  }
  // Beyond the limit nothing is stopped at all, not even the first holders.
  if (holders.size() > MAX_BLOCKERS)
  {
    ov_log("Too many blockers of %s: %zu", path.c_str(), holders.size());
    return;
  }
  ov_log("%u blockers of %s", unsigned(holders.size()), path.c_str());
  const OvPath ours = ov_exe_path();
  // Taken once for all holders, then matched against the socket names among each one's
  // descriptors.
  const std::set<std::string> listening = single_instance_sockets();
  for (const uint32_t pid : holders)
  {
    ov_log("Application name: %s", process_name(pid).c_str());
    const std::string image = link_of("/proc/" + std::to_string(pid) + "/exe");
    if (image.empty())
      continue;
    ov_log("Application path: %s", image.c_str());
    // Other programs are only logged, and this process must not stop itself even when it holds the
    // file.
    if (OvPath(image) != ours || pid_t(pid) == getpid())
      continue;
    const std::vector<std::string> files = open_files(pid);
    if (std::any_of(files.begin(), files.end(), [&](const std::string &f) { return listening.count(f) != 0; }))
      ov_log("It's our alive twin");
    else
    {
      ov_log("An our zombie twin detected");
      ovd_stop_process(pid);
    }
  }
}

void ovd_close_blockers_on_sharing_violation(const OvPath &path, int error)
{
  // ETXTBSY is the error for writing to a program that is running, EBUSY for a file in use; other
  // errors would not go away by closing holders.
  if (error == ETXTBSY || error == EBUSY)
    ovd_close_file_blockers(path);
}
