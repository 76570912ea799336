// File and folder operations by name (see kvl_fileOps.h).
//
// Names that do not fit KVL_MAX_PATH are refused (false/null/-1). Copies go
// through a temporary name in the destination's folder and reach their final
// name only by rename after fsync. Tree removal works on directory
// descriptors and never follows a symbolic link.
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_findFile.h>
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

namespace
{
thread_local char resolved_name[KVL_MAX_PATH];

// New files get the usual mode under the process's umask (read once).
const mode_t new_file_mode = [] {
  mode_t m = umask(0);
  umask(m);
  return mode_t(0666 & ~m);
}();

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

bool write_all(int fd, const char *p, int64_t n)
{
  while (n > 0)
  {
    ssize_t w = write(fd, p, size_t(n));
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w, n -= w;
  }
  return true;
}

// Copies an open engine handle into a new file `dest` through a synced
// temporary file in the same folder; the source's times are kept.
bool copy_into_place(df_handle src, const char *dest)
{
  PathBuffer tmp;
  if (kvl_snprintf(tmp, PathBuffer::SIZE, "%s.~cpXXXXXX", dest) >= int(PathBuffer::SIZE))
    return false;
  int fd = mkstemp(tmp);
  if (fd < 0)
    return false;
  bool ok = fchmod(fd, new_file_mode) == 0;
  int64_t left = df_length(src);
  static constexpr int64_t CHUNK = 64 << 10;
  char *buf = new char[CHUNK];
  while (ok && left > 0)
  {
    int64_t got = df_read(src, buf, left < CHUNK ? left : CHUNK);
    ok = got > 0 && write_all(fd, buf, got);
    left -= got;
  }
  delete[] buf;
  FileStat st;
  if (ok && df_stat(src, &st) == 0)
  {
    timespec times[2] = {{time_t(st.atime), 0}, {time_t(st.mtime), 0}};
    futimens(fd, times);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp, dest) == 0;
  if (!ok)
    unlink(tmp);
  return ok;
}

// The real name a new file `dest` gets: normalised when absolute, else under
// the first base path whose folder for it exists.
bool destination_name(const char *dest, char *out)
{
  if (is_path_abs(dest))
    return copy_normalized(out, KVL_MAX_PATH, dest);
  return each_base_path(dest, [&](const char *candidate, size_t) {
    PathBuffer folder;
    get_file_location(folder, candidate);
    if (folder[0] && !is_dir(folder))
      return false;
    strcpy(out, candidate);
    return true;
  });
}

// Moves a file across file systems: copy through a temporary, then unlink.
bool move_across_volumes(const char *old_name, const char *new_name)
{
  struct stat st;
  if (lstat(old_name, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  df_handle src = df_open(old_name, DF_READ | DF_REALFILE_ONLY);
  if (!src)
    return false;
  bool ok = copy_into_place(src, new_name);
  df_close(src);
  return ok && unlink(old_name) == 0;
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

bool join(char *out, const char *folder, const char *name)
{
  return kvl_snprintf(out, KVL_MAX_PATH, "%s/%s", folder, name) < KVL_MAX_PATH;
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
  for (int wait = 13;; wait *= 2)
  {
    if (rename(old_name, new_name) == 0)
      return true;
    if (errno == EXDEV)
      return move_across_volumes(old_name, new_name);
    if ((errno != EBUSY && errno != EACCES && errno != ETXTBSY) || wait > 52)
      return false;
    sleep_msec(wait);
  }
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
  bool ok = copy_into_place(in, target);
  df_close(in);
  return ok;
}

bool copy_folder_tree(const char *src, const char *dest)
{
  if (!src || !dest)
    return false;
  if (!dir_exists(dest) && !make_folders(dest))
    return false;
  PathBuffer mask, from, to;
  if (!join(mask, src, "*"))
    return false;
  FindFileRecord rec;
  bool ok = true;
  if (find_file_first(mask, KVL_FA_DIREC, &rec))
  {
    do
    {
      if (!join(from, src, rec.name) || !join(to, dest, rec.name))
        ok = false;
      else if (rec.attr & KVL_FA_DIREC)
        ok = copy_folder_tree(from, to) && ok;
      else
        ok = copy_file(from, to) && ok;
    } while (find_file_next(&rec));
    find_file_close(&rec);
  }
  return ok;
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
  const char *real = resolve_real_folder_name(folder);
  if (!real || !real[0])
    return false;
  return remove_tree_at(AT_FDCWD, real);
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
