// File and folder operations by name (see kvl_fileOps.h).
//
// Names that do not fit KVL_MAX_PATH are refused (false/null/-1). Copies go
// through a temporary name in the destination's folder and reach their final
// name only by rename after fsync. Tree copies and tree removal never follow
// a symbolic link, and a tree copy reports every entry it could not read, so
// a move deletes only a source it copied whole.
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_fdWrite.h>
#include <osApiWrappers/kvl_sleep.h>
#include <util/kvl_safeArg.h>

#include "basePathWalk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
thread_local char resolved_name[KVL_MAX_PATH];

// The process's umask (read once); new files get the usual mode under it.
const mode_t umask_bits = [] {
  mode_t m = umask(0);
  umask(m);
  return m;
}();
const mode_t new_file_mode = 0666 & ~umask_bits;

bool is_dir(const char *name)
{
  struct stat st;
  return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Composes base + name and normalises the part after the base.
bool compose_under(char *buf, const char *base, const char *name)
{
  if (!compose_path(buf, KVL_MAX_PATH, base, name))
    return false;
  normalize_path_in_place(buf + strlen(base));
  return true;
}

// Tries `op` on the name under every base path in order; first success wins.
template <class Op>
bool each_base_path(const char *name, Op &&op)
{
  PathBuffer buf;
  for (int i = 0; const char *base = get_base_path(i); i++)
    if (compose_under(buf, base, name) && op(buf, strlen(base)))
      return true;
  return false;
}

// Creates every folder of `text` from `offset` on; an existing folder counts.
bool create_folders_from(char *text, size_t offset)
{
  if (!text[0])
    return true;
  for (size_t i = offset ? offset : 1; text[i]; i++)
    if (text[i] == '/')
    {
      text[i] = 0;
      if (!(i >= 2 && text[i - 1] == ':'))
        mkdir(text, 0777);
      text[i] = '/';
    }
  return mkdir(text, 0777) == 0 || (errno == EEXIST && is_dir(text));
}

// Writes every byte of an open engine handle into `fd`, gives it the
// source's times and syncs it.
bool copy_bytes(df_handle src, int fd)
{
  bool ok = true;
  int64_t left = df_length(src);
  static constexpr int64_t CHUNK = 64 << 10;
  char *buf = new char[CHUNK];
  while (ok && left > 0)
  {
    int64_t got = df_read(src, buf, left < CHUNK ? left : CHUNK);
    ok = got > 0 && write_all(fd, buf, size_t(got));
    left -= got;
  }
  delete[] buf;
  FileStat st;
  if (ok && df_stat(src, &st) == 0)
  {
    timespec times[2] = {{time_t(st.atime), 0}, {time_t(st.mtime), 0}};
    futimens(fd, times);
  }
  return ok && fsync(fd) == 0;
}

// Copies an open engine handle to `dest` through a synced temporary file in
// the same folder that is renamed into place, so a failed copy leaves the
// old file whole. The new file takes the owner (where permitted) and mode of
// `identity`, or `new_mode` when there is none.
bool copy_into_place(df_handle src, const char *dest, const struct stat *identity, mode_t new_mode)
{
  std::string tmp = std::string(dest) + ".~cpXXXXXX";
  if (tmp.size() >= size_t(KVL_MAX_PATH))
    return false;
  int fd = mkstemp(tmp.data());
  if (fd < 0)
    return false;
  // Giving the file another owner needs a privilege the process may lack;
  // the mode is kept either way.
  bool ok = !identity || fchown(fd, identity->st_uid, identity->st_gid) == 0 || errno == EPERM;
  ok = ok && fchmod(fd, identity ? identity->st_mode & 07777 : new_mode) == 0;
  ok = ok && copy_bytes(src, fd);
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), dest) == 0;
  if (!ok)
    unlink(tmp.c_str());
  return ok;
}

// True when an open engine handle reads the very file `st` describes.
bool reads_file(df_handle src, const struct stat &st)
{
  struct stat own;
  return !(src & 1) && fstat(fileno(reinterpret_cast<FILE *>(src)), &own) == 0 && own.st_dev == st.st_dev &&
         own.st_ino == st.st_ino;
}

// Copies an open engine handle onto the real file `dest` the way a copy is
// expected to land: a symbolic link is written through to its target, the
// replaced file keeps its owner and mode, and a file with several names is
// rewritten in place so that every name sees the new bytes (a rename would
// split them). A new file gets `new_mode`.
bool copy_onto(df_handle src, const char *dest, mode_t new_mode)
{
  const char *chain_end = resolve_symlink_chain(dest);
  if (!chain_end)
    return false;
  const std::string target = chain_end;
  struct stat old;
  if (stat(target.c_str(), &old) != 0)
    return errno == ENOENT && copy_into_place(src, target.c_str(), nullptr, new_mode);
  if (!S_ISREG(old.st_mode))
    return false;
  if (reads_file(src, old))
    return true; // a file onto itself, under any of its names: nothing to write
  if (old.st_nlink == 1)
    return copy_into_place(src, target.c_str(), &old, 0);
  int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = copy_bytes(src, fd);
  return close(fd) == 0 && ok;
}

// True when the folder a new file of that name would go into exists (a name
// without a folder part goes into the current folder).
bool folder_of_exists(const char *name)
{
  PathBuffer folder;
  get_file_location(folder, name);
  return !folder[0] || is_dir(folder);
}

// The real name a new file `dest` gets: normalised when absolute, else under
// the first base path whose folder for it exists.
bool destination_name(const char *dest, char *out)
{
  if (is_path_abs(dest))
    return copy_normalized(out, KVL_MAX_PATH, dest);
  return each_base_path(dest, [&](const char *candidate, size_t) {
    if (!folder_of_exists(candidate))
      return false;
    strcpy(out, candidate);
    return true;
  });
}

// Moves a file across file systems: copy through a temporary, then unlink.
// Like a rename, the moved file keeps its owner and mode and replaces the
// target name itself, even when that is a link.
bool move_across_volumes(const char *old_name, const char *new_name)
{
  struct stat st;
  if (lstat(old_name, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  df_handle src = df_open(old_name, DF_READ | DF_REALFILE_ONLY);
  if (!src)
    return false;
  bool ok = copy_into_place(src, new_name, &st, 0);
  df_close(src);
  return ok && unlink(old_name) == 0;
}

// The entry names of a real folder; false when it cannot be read whole.
bool list_folder(const std::string &folder, std::vector<std::string> &names)
{
  DIR *dir = opendir(folder.c_str());
  if (!dir)
    return false;
  errno = 0;
  while (dirent *e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  bool ok = errno == 0;
  closedir(dir);
  return ok;
}

// A symbolic link is copied as the same link text; one already at `to` is
// replaced atomically.
bool copy_link(const std::string &from, const std::string &to)
{
  std::string text(KVL_MAX_PATH, '\0');
  ssize_t n = readlink(from.c_str(), text.data(), text.size());
  if (n <= 0 || size_t(n) >= text.size())
    return false;
  text.resize(size_t(n));
  if (symlink(text.c_str(), to.c_str()) == 0)
    return true;
  if (errno != EEXIST)
    return false;
  std::string tmp = to + ".~ln" + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(text.c_str(), tmp.c_str()) != 0)
    return false;
  if (rename(tmp.c_str(), to.c_str()) == 0)
    return true;
  unlink(tmp.c_str());
  return false;
}

bool copy_regular(const std::string &from, const std::string &to, mode_t mode)
{
  df_handle in = df_open(from.c_str(), DF_READ | DF_REALFILE_ONLY);
  if (!in)
    return false;
  bool ok = copy_onto(in, to.c_str(), mode & 0777 & ~umask_bits);
  df_close(in);
  return ok;
}

// Copies the real folder `from` into `to` without following symbolic links
// (they are copied as links). Each folder is read whole and closed before
// its subfolders are visited, so the depth of a tree costs no search slot
// and no descriptor. False when anything could not be read or written; the
// other entries are still copied.
bool copy_tree(const std::string &from, const std::string &to)
{
  std::vector<std::string> names;
  if (!list_folder(from, names))
    return false;
  if (mkdir(to.c_str(), 0777) != 0 && !(errno == EEXIST && is_dir(to.c_str())))
    return false;
  bool ok = true;
  for (const std::string &name : names)
  {
    std::string a = from + "/" + name, b = to + "/" + name;
    struct stat st;
    if (a.size() >= size_t(KVL_MAX_PATH) || b.size() >= size_t(KVL_MAX_PATH) || lstat(a.c_str(), &st) != 0)
      ok = false;
    else if (S_ISDIR(st.st_mode))
      ok = copy_tree(a, b) && ok;
    else if (S_ISLNK(st.st_mode))
      ok = copy_link(a, b) && ok;
    else if (S_ISREG(st.st_mode))
      ok = copy_regular(a, b, st.st_mode) && ok;
    else
      ok = false; // devices, pipes and sockets have no bytes to copy
  }
  return ok;
}

// The real folder a name resolves to, without trailing slashes (a trailing
// slash would make the system follow a link in the last part).
bool real_folder(const char *name, std::string &out)
{
  const char *real = resolve_real_folder_name(name);
  if (!real || !real[0])
    return false;
  out = real;
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return true;
}

bool remove_tree_at(int parent, const char *name)
{
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  DIR *dir = fdopendir(fd);
  if (!dir)
  {
    close(fd);
    return false;
  }
  bool ok = true;
  while (dirent *e = readdir(dir))
  {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      ok = false;
    else if (S_ISDIR(st.st_mode))
      ok = remove_tree_at(fd, e->d_name);
    else
      ok = unlinkat(fd, e->d_name, 0) == 0;
    if (!ok)
      break;
  }
  closedir(dir);
  return ok && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}
} // namespace

bool is_readable_real_file(const char *name)
{
  if (strncmp(name, "asset://", 8) == 0)
    return false;
  struct stat st;
  return stat(name, &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0444);
}

bool file_exists(const char *name)
{
  if (!name)
    return false;
  name = skip_dot_prefix(name);
  if (strncmp(name, "b64://", 6) == 0)
    return true;
  size_t len = strlen(name);
  if (!len || name[len - 1] == '/' || name[len - 1] == '\\' || strncmp(name, "asset://", 8) == 0)
    return false;
  if (arkfs_get_file_data(name))
    return true;
  char buf[KVL_MAX_PATH];
  if (!is_path_abs(name))
    return walk_base_paths(name, buf, sizeof(buf), false, false, is_readable_real_file) != nullptr;
  return copy_normalized(buf, sizeof(buf), name) && is_readable_real_file(buf);
}

bool dir_exists(const char *name)
{
  if (!name)
    return false;
  name = skip_dot_prefix(name);
  char buf[KVL_MAX_PATH];
  if (!is_path_abs(name))
    return walk_base_paths(name, buf, sizeof(buf), false, false, is_dir) != nullptr;
  return is_dir(name);
}

int get_file_stat(const char *name, FileStat &out)
{
  if (!name)
    return -1;
  if (strncmp(name, "b64://", 6) == 0)
  {
    const char *text = name + 6;
    const char *dot = strchr(text, '.');
    int64_t size = b64_decoded_size(text, dot ? dot - text : int64_t(strlen(text)));
    if (size < 0)
      return -1;
    out = {size, -1, -1, -1};
    return 0;
  }
  if (strncmp(name, "asset://", 8) == 0)
  {
    out = {-1, -1, -1, -1};
    return 2;
  }
  if (arkfs_get_file_stat(name, out))
    return 0;
  char buf[KVL_MAX_PATH];
  if (is_path_abs(name))
    return copy_normalized(buf, sizeof(buf), name) && stat_real_file(buf, out) ? 0 : -1;
  FileStat st;
  if (walk_base_paths(name, buf, sizeof(buf), false, true, [&](const char *c) { return stat_real_file(c, st); }))
  {
    out = st;
    return 0;
  }
  return -1;
}

bool erase_file(const char *name)
{
  if (!name)
    return false;
  name = skip_dot_prefix(name);
  if (is_path_abs(name))
    return unlink(name) == 0;
  return each_base_path(name, [](const char *candidate, size_t) { return unlink(candidate) == 0; });
}

bool os_move_file(const char *old_name, const char *new_name)
{
  if (!old_name || !new_name || strlen(old_name) >= size_t(KVL_MAX_PATH) || strlen(new_name) >= size_t(KVL_MAX_PATH))
    return false;
  // A busy target is tried three times, with a growing sleep after each try.
  for (int wait = 13; wait <= 52; wait *= 2)
  {
    if (rename(old_name, new_name) == 0)
      return true;
    if (errno == EXDEV)
      return move_across_volumes(old_name, new_name);
    if (errno != EBUSY && errno != EACCES && errno != ETXTBSY)
      return false;
    sleep_msec(wait);
  }
  return false;
}

bool rename_file(const char *old_name, const char *new_name)
{
  if (!old_name || !new_name)
    return false;
  old_name = skip_dot_prefix(old_name);
  new_name = skip_dot_prefix(new_name);
  if (is_path_abs(old_name))
    return os_move_file(old_name, new_name);
  char a[KVL_MAX_PATH], b[KVL_MAX_PATH];
  for (int i = 0; const char *base = get_base_path(i); i++)
  {
    if (!compose_path(a, sizeof(a), base, old_name) || !compose_path(b, sizeof(b), base, new_name))
      continue;
    normalize_path_in_place(a);
    normalize_path_in_place(b);
    if (os_move_file(a, b))
      return true;
  }
  return false;
}

bool make_folders(const char *folder)
{
  if (!folder)
    return false;
  folder = skip_dot_prefix(folder);
  if (is_path_abs(folder))
  {
    char buf[KVL_MAX_PATH];
    return copy_normalized(buf, sizeof(buf), folder) && create_folders_from(buf, 0);
  }
  return each_base_path(folder, [](const char *candidate, size_t offset) {
    return create_folders_from(const_cast<char *>(candidate), offset);
  });
}

bool make_path_folders(const char *file_name)
{
  if (!file_name || !file_name[0] || strncmp(file_name, "b64://", 6) == 0 || strncmp(file_name, "asset://", 8) == 0)
    return false;
  PathBuffer buf;
  if (!copy_normalized(buf, PathBuffer::SIZE, file_name))
    return false;
  char *slash = strrchr(buf, '/');
  if (!slash)
    return true;
  *slash = 0;
  const char *folder = skip_dot_prefix(buf);
  if (!folder[0])
    return true;
  if (is_path_abs(folder) ? is_dir(folder) : dir_exists(folder))
    return true;
  return make_folders(folder);
}

bool remove_folder(const char *folder)
{
  if (!folder)
    return false;
  folder = skip_dot_prefix(folder);
  if (is_path_abs(folder))
  {
    char buf[KVL_MAX_PATH];
    return copy_normalized(buf, sizeof(buf), folder) && rmdir(buf) == 0;
  }
  return each_base_path(folder, [](const char *candidate, size_t) { return rmdir(candidate) == 0; });
}

bool copy_file(const char *src, const char *dest)
{
  if (!src || !dest || !file_exists(src) || !make_path_folders(dest))
    return false;
  PathBuffer target;
  if (!destination_name(skip_dot_prefix(dest), target))
    return false;
  df_handle in = df_open(src, DF_READ);
  if (!in)
    return false;
  bool ok = copy_onto(in, target, new_file_mode);
  df_close(in);
  return ok;
}

bool copy_folder_tree(const char *src, const char *dest)
{
  std::string from, to;
  if (!src || !dest || !real_folder(src, from))
    return false;
  if (!dir_exists(dest) && !make_folders(dest))
    return false;
  return real_folder(dest, to) && copy_tree(from, to);
}

bool move_folder(const char *src, const char *dest)
{
  if (!src || !dest)
    return false;
  if (rename_file(src, dest))
    return true;
  if (dir_exists(dest))
  {
    // Merging into an existing folder: each file lands whole or not at all.
    if (!copy_folder_tree(src, dest))
      return false;
  }
  else
  {
    // A new folder appears under its name only once it is complete.
    char staging[KVL_MAX_PATH];
    if (kvl_snprintf(staging, sizeof(staging), "%s.~mv%d", dest, int(getpid())) >= int(sizeof(staging)))
      return false;
    if (!copy_folder_tree(src, staging) || !rename_file(staging, dest))
    {
      delete_folder_tree(staging);
      return false;
    }
  }
  // When the source cannot be removed the copy stays: both are complete.
  return delete_folder_tree(src);
}

bool delete_folder_tree(const char *folder)
{
  if (!folder || !folder[0])
    return false;
  std::string real;
  return real_folder(folder, real) && remove_tree_at(AT_FDCWD, real.c_str());
}

const char *resolve_arkfs_name(const char *name)
{
  if (!name)
    return nullptr;
  return walk_base_paths(name, resolved_name, sizeof(resolved_name), true, true, arkfs_has_file);
}

const char *resolve_real_name(const char *name, bool want_folder, bool consider_images)
{
  if (!name)
    return nullptr;
  auto test = [want_folder](const char *c) { return want_folder ? is_dir(c) : is_readable_real_file(c); };
  if (!is_path_abs(name))
  {
    if (!want_folder && consider_images)
      if (const char *r = resolve_arkfs_name(name))
        return r;
    return walk_base_paths(name, resolved_name, sizeof(resolved_name), false, true, test);
  }
  if (!copy_normalized(resolved_name, sizeof(resolved_name), name))
    return nullptr;
  if (want_folder)
    return is_dir(resolved_name) ? resolved_name : nullptr;
  if (consider_images && arkfs_find_in_mounted(resolved_name))
    return resolved_name;
  return is_readable_real_file(resolved_name) ? resolved_name : nullptr;
}

const char *resolve_write_file_name(const char *name)
{
  if (!name || !name[0] || strncmp(name, "b64://", 6) == 0 || strncmp(name, "asset://", 8) == 0)
    return nullptr;
  if (is_path_abs(name))
    return copy_normalized(resolved_name, sizeof(resolved_name), name) ? resolved_name : nullptr;
  if (const char *r = walk_base_paths(name, resolved_name, sizeof(resolved_name), false, true, is_readable_real_file))
    return r;
  return walk_base_paths(name, resolved_name, sizeof(resolved_name), false, true, folder_of_exists);
}

const char *resolve_symlink_chain(const char *name)
{
  thread_local std::string out;
  out = name;
  std::string target(KVL_MAX_PATH, '\0');
  for (int hops = 0; hops < MAX_SYMLINK_HOPS; hops++)
  {
    struct stat st;
    if (lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return out.size() < size_t(KVL_MAX_PATH) ? out.c_str() : nullptr;
    ssize_t n = readlink(out.c_str(), target.data(), target.size());
    if (n <= 0 || size_t(n) >= target.size())
      return nullptr;
    size_t slash = out.rfind('/');
    if (target[0] == '/' || slash == std::string::npos)
      out.assign(target.data(), size_t(n));
    else
      out.replace(slash + 1, std::string::npos, target.data(), size_t(n));
  }
  errno = ELOOP;
  return nullptr;
}

const char *resolve_real_file_name(const char *name)
{
  const char *r = resolve_real_name(name, false, true);
  return r && r != name && strcmp(r, name) == 0 ? name : r;
}

const char *resolve_real_folder_name(const char *name)
{
  const char *r = resolve_real_name(name, true, false);
  return r && r != name && strcmp(r, name) == 0 ? name : r;
}
