// Saving a tree's text to a file by name.
//
// The name resolves as df_open resolves it (base paths in order, named
// mounts), so a save lands where the next load reads, and a symbolic link is
// written through to the file it names. The text goes to a temporary beside
// that file, "<file>.~blksave<pid>-<n>", which is synced and renamed over it:
// readers see the old text or the new one, never a mix. A temporary whose
// process no longer runs is what a killed save left behind, and the next save
// of the same file removes it. Where no temporary can be created (a folder
// without write access to a writable file), the file is rewritten in place
// and synced, with a warning, since that write is not atomic. A device or a
// pipe is written to as it is, never replaced.
#include <ioSys/kvl_dataBlockText.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_fdWrite.h>
#include "blk_shared.h"
#include <util/kvl_log.h>

#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr char TEMP_MARK[] = ".~blksave";

class FdSink final : public dblk::ITextSink
{
public:
  explicit FdSink(int f) : fd(f) {}
  bool write(const void *p, int n) override
  {
    if (n > 0 && !write_all(fd, p, size_t(n)))
      return false;
    written += n > 0 ? n : 0;
    return true;
  }
  off_t written = 0;

private:
  int fd;
};

std::string folder_of(const std::string &path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string base_name_of(const std::string &path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the temporaries of `target` left by saves whose process is gone.
// Another running process's temporary is left alone: its save is under way.
void remove_stale_temporaries(const std::string &target)
{
  DIR *dir = opendir(folder_of(target).c_str());
  if (!dir)
    return;
  const std::string prefix = base_name_of(target) + TEMP_MARK;
  while (dirent *e = readdir(dir))
  {
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0)
      continue;
    char *end = nullptr;
    const long pid = strtol(e->d_name + prefix.size(), &end, 10);
    if (end == e->d_name + prefix.size() || *end != '-' || pid <= 0 || pid > INT_MAX || pid == getpid())
      continue;
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

// Creates a new temporary beside `target` under the process's umask.
int create_temporary(const std::string &target, std::string &tmp)
{
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; attempt++)
  {
    tmp = target + TEMP_MARK + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

void sync_folder(const std::string &path)
{
  // The rename itself is only durable once the folder is synced.
  const int dfd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0)
  {
    fsync(dfd);
    close(dfd);
  }
}

// Writes over the file's old bytes; a device or a pipe (not `regular`) just
// takes the text as a stream.
bool write_in_place(const DataBlock &blk, const std::string &target, int buf_size, bool compact, bool regular)
{
  const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_CREAT : 0), 0666);
  if (fd < 0)
  {
    logerr("BLK: failed to save \"%s\": %s", target.c_str(), strerror(errno));
    return false;
  }
  FdSink sink(fd);
  bool ok = dblk::save_to_text_sink(blk, sink, buf_size, false, compact);
  ok = ok && (!regular || (ftruncate(fd, sink.written) == 0 && fsync(fd) == 0));
  ok = close(fd) == 0 && ok;
  if (!ok)
    logerr("BLK: failed to save \"%s\" in place, it may be left incomplete: %s", target.c_str(), strerror(errno));
  return ok;
}

bool save_file(const DataBlock &blk, const char *fname, int buf_size, bool compact)
{
  // Refused before the file is touched (the writer would refuse it as well).
  if (!dblk::nesting_fits_loaders(blk))
    return false;
  const char *resolved = resolve_write_file_name(fname);
  if (!resolved)
  {
    logerr("BLK: cannot save \"%s\": no folder for it under the base paths", fname ? fname : "");
    return false;
  }
  struct stat st;
  if (stat(resolved, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return write_in_place(blk, resolved, buf_size, compact, false);
  const char *chain_end = resolve_symlink_chain(resolved);
  if (!chain_end)
  {
    logerr("BLK: cannot save \"%s\": its symbolic link cannot be followed: %s", resolved, strerror(errno));
    return false;
  }
  const std::string target = chain_end;
  remove_stale_temporaries(target);
  std::string tmp;
  const int fd = create_temporary(target, tmp);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
  {
    logerr("BLK: failed to save \"%s\": %s", target.c_str(), strerror(errno));
    return false;
  }
  if (fd < 0)
  {
    logwarn("BLK: cannot create a temporary file beside \"%s\" (%s), so it is rewritten in place", target.c_str(),
      strerror(errno));
    return write_in_place(blk, target, buf_size, compact, true);
  }
  if (stat(target.c_str(), &st) == 0)
  {
    fchmod(fd, st.st_mode & 07777);
    // Keeps the owner where the process may (root saving another's file);
    // elsewhere the saver owns the new file, as after any other rewrite.
    if (st.st_uid != geteuid() || st.st_gid != getegid())
      (void)!fchown(fd, st.st_uid, st.st_gid);
  }
  FdSink sink(fd);
  bool ok = dblk::save_to_text_sink(blk, sink, buf_size, false, compact);
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok)
  {
    logerr("BLK: failed to save \"%s\": %s", target.c_str(), strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  sync_folder(target);
  return true;
}
} // namespace

namespace dblk
{
bool save_to_text_file(const DataBlock &blk, const char *fname, int buf_size) { return save_file(blk, fname, buf_size, false); }

bool save_to_text_file_compact(const DataBlock &blk, const char *fname, int buf_size)
{
  return save_file(blk, fname, buf_size, true);
}
} // namespace dblk
