#include "ovd_purifyWalk.h"

#include <ov_file.h>
#include <ov_log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t ENTRY_BUFFER = 32 << 10;
// getdents64 needs room for one whole entry: a name of 255 bytes and its
// header.
constexpr size_t ENTRY_ROOM = 4096;

unsigned char kind_of(const struct stat &st)
{
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
}

bool same_folder(int fd, const struct stat &expected)
{
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == expected.st_dev && st.st_ino == expected.st_ino;
}

// What the walkers of one purification share: the kept sub-folders of the
// root, walked each by one of the threads, and the count of kept files met.
struct Shared
{
  explicit Shared(const OvdPurifyWalk &settings) : walk(settings) {}

  const OvdPurifyWalk &walk;
  int root = -1;
  std::vector<std::pair<std::string, const OvdKeptTree::Folder *>> units;
  std::atomic<size_t> next{0};
  std::atomic<size_t> met{0};
  // Helpers still walking; the action's thread reports their progress
  // while it waits for them.
  std::mutex lock;
  std::condition_variable ended;
  size_t running = 0;
};

class Walker
{
public:
  // Only the reporter, on the action's thread, reports progress.
  Walker(Shared &state, std::vector<std::string> &failed_list, bool reporter) :
    shared(state), walk(state.walk), failed(failed_list), reports(reporter)
  {}

  // The files of the root and its stray folders; its kept sub-folders go to
  // the units.
  bool walkRoot()
  {
    path = walk.root.text();
    int fd = shared.root;
    const bool done = walkFolder(fd, &walk.kept.root(), 0);
    shared.root = fd;
    return done;
  }

  bool walkUnits()
  {
    for (size_t i = shared.next++; i < shared.units.size(); i = shared.next++)
    {
      const auto &[name, kept] = shared.units[i];
      path = walk.root.text() + "/" + name;
      int fd = openat(shared.root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0)
        continue;
      const bool done = walkFolder(fd, kept, 1);
      if (fd >= 0)
        close(fd);
      if (!done)
        return false;
    }
    return true;
  }

  // Each percent of the kept files met by all the walkers once.
  void reportProgress()
  {
    const int percent = int(shared.met * 100 / std::max<size_t>(walk.kept.fileCount(), 1));
    if (percent < 100 && percent != reported)
      walk.progress(reported = percent);
  }

private:
  // The entries of one folder, read whole before any is acted on, so that
  // removals never meet a directory stream half read. One per depth, kept
  // for the next folder at that depth.
  struct Entries
  {
    std::vector<char> bytes;
    size_t size = 0;
  };
  // The guard's resolution of the folder being walked, made at its first
  // stray.
  typedef std::optional<OvdFolderGuard::Folder> FolderCheck;

  void readEntries(int fd, Entries &entries)
  {
    entries.size = 0;
    if (entries.bytes.size() < ENTRY_BUFFER)
      entries.bytes.resize(ENTRY_BUFFER);
    for (;;)
    {
      if (entries.bytes.size() - entries.size < ENTRY_ROOM)
        entries.bytes.resize(entries.bytes.size() * 2);
      const ssize_t got = getdents64(fd, entries.bytes.data() + entries.size, entries.bytes.size() - entries.size);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return;
      entries.size += size_t(got);
    }
  }

  // `fd` is the folder's descriptor; it may be closed and opened again (or
  // left at -1 when the folder could not be found again).
  bool walkFolder(int &fd, const OvdKeptTree::Folder *kept, size_t depth)
  {
    if (levels.size() <= depth)
      levels.resize(depth + 1);
    readEntries(fd, levels[depth]);
    FolderCheck check;
    for (size_t at = 0; fd >= 0 && at < levels[depth].size;)
    {
      const dirent64 *entry = reinterpret_cast<const dirent64 *>(levels[depth].bytes.data() + at);
      at += entry->d_reclen;
      const char *name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
        continue;
      if (walk.stop.isSet())
        return false;
      unsigned char kind = entry->d_type;
      struct stat st;
      if (kind == DT_UNKNOWN)
      {
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          continue;
        kind = kind_of(st);
      }
      const std::string_view view(name);
      if (kind == DT_DIR)
      {
        const OvdKeptTree::Folder *sub = kept ? walk.kept.subFolder(*kept, view) : nullptr;
        if (depth == 0 && sub)
          shared.units.emplace_back(name, sub);
        else if (!walkSubFolder(fd, name, sub, depth, check))
          return false;
      }
      else if (kept && OvdKeptTree::hasFile(*kept, view))
        countKept();
      // A link in place of a kept folder stays, never entered.
      else if (!kept || kind != DT_LNK || !walk.kept.subFolder(*kept, view))
        removeFile(fd, name, depth, check);
    }
    return true;
  }

  bool walkSubFolder(int &fd, const char *name, const OvdKeptTree::Folder *kept, size_t depth, FolderCheck &check)
  {
    const size_t length = path.size();
    path.append("/").append(name);
    bool done = true;
    int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0)
    {
      struct stat parent;
      const bool reopen = depth + 2 > MAX_OPEN_FOLDERS && fstat(fd, &parent) == 0;
      if (reopen)
      {
        close(fd);
        fd = -1;
      }
      done = walkFolder(child, kept, depth + 1);
      if (reopen && child >= 0)
      {
        fd = openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !same_folder(fd, parent))
        {
          close(fd);
          fd = -1;
        }
      }
      if (child >= 0)
        close(child);
    }
    if (done && !kept && fd >= 0)
      removeFolder(name, length, check);
    path.resize(length);
    return done;
  }

  void removeFile(int fd, const char *name, size_t depth, FolderCheck &check)
  {
    const OvPath file(path + "/" + name);
    if (depth == 0 && walk.guard.belongsToDescription(file))
      return;
    ov_log("File to clean: %s", file.c_str());
    if (!check)
      check.emplace(walk.guard.folder(OvPath(path)));
    if (!check->mayChange(name, file) || (unlinkat(fd, name, 0) != 0 && errno != ENOENT))
      failed.push_back(file.text());
  }

  // `path` is the stray folder's, its first `parent` bytes its parent's.
  void removeFolder(const char *name, size_t parent, FolderCheck &check)
  {
    const OvPath folder(path);
    ov_log("Folder to clean: %s", folder.c_str());
    if (!check)
      check.emplace(walk.guard.folder(OvPath(path.substr(0, parent))));
    if (!check->mayChange(name, folder) || !ov_delete_folder(folder))
      ov_log("Couldn't remove folder %s", folder.c_str());
  }

  void countKept()
  {
    ++shared.met;
    if (reports)
      reportProgress();
  }

  Shared &shared;
  const OvdPurifyWalk &walk;
  std::vector<std::string> &failed;
  const bool reports;
  std::vector<Entries> levels;
  // The full path of the folder being walked.
  std::string path;
  int reported = -1;
};
} // namespace

bool ovd_purify_walk(const OvdPurifyWalk &walk)
{
  Shared shared(walk);
  shared.root = open(walk.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (shared.root < 0)
    return true;
  Walker own(shared, walk.failed, true);
  bool done = own.walkRoot();
  if (done && shared.root >= 0)
  {
    // Helpers take units as the action's thread does; one that cannot be
    // started leaves its share to the others.
    const size_t workers = std::min<size_t>(walk.threads, shared.units.size());
    const size_t helpers = workers > 1 ? workers - 1 : 0;
    std::vector<std::vector<std::string>> failed(helpers);
    std::vector<char> helper_done(helpers, 1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < helpers; ++i)
      try
      {
        {
          std::lock_guard<std::mutex> hold(shared.lock);
          ++shared.running;
        }
        threads.emplace_back([&shared, &failed, &helper_done, i] {
          Walker helper(shared, failed[i], false);
          helper_done[i] = helper.walkUnits();
          std::lock_guard<std::mutex> hold(shared.lock);
          --shared.running;
          shared.ended.notify_one();
        });
      }
      catch (const std::system_error &)
      {
        std::lock_guard<std::mutex> hold(shared.lock);
        --shared.running;
        break;
      }
    done = own.walkUnits();
    std::unique_lock<std::mutex> hold(shared.lock);
    while (shared.running)
    {
      shared.ended.wait_for(hold, std::chrono::milliseconds(20));
      hold.unlock();
      own.reportProgress();
      hold.lock();
    }
    hold.unlock();
    for (size_t i = 0; i < threads.size(); ++i)
    {
      threads[i].join();
      done = done && helper_done[i];
      walk.failed.insert(walk.failed.end(), failed[i].begin(), failed[i].end());
    }
  }
  if (shared.root >= 0)
    close(shared.root);
  return done;
}
