/*
 * Implements the script module "korvel.fs". Simple yes/no operations are plain functions on C
 * strings, wrapped into natives by bool_of_path and bool_of_two_paths; the others read their
 * arguments and build tables, arrays or strings themselves. Paths are checked for zero bytes
 * before they reach the file functions. Tree removal, folder moves and folder copies compare
 * canonical paths first, and whole-file writes run through replace_file, whose write, rename and
 * mkdir calls go through the replaceable fs_write_ops.
 */
#include "fsModule.h"

#include "korvelModuleArgs.h"

#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_fdWrite.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_findFile.h>
#include <sqstdaux.h>
#include <startup/kvl_mapFile.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>

namespace bindvelorn
{
const FsWriteOps fs_default_write_ops = {::write, ::rename, ::mkdir};
// Starts as a copy of the constant table, from which a replaced entry can be restored. The other
// calls of the write path, such as mkstemp and fsync, are made directly.
FsWriteOps fs_write_ops = fs_default_write_ops;
} // namespace bindvelorn

namespace
{
using bindvelorn::fs_write_ops;

// Folders a script may never remove or move away.
const char *const protected_folders[] = {"/", "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64",
  "/libx32", "/media", "/mnt", "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var"};

// Birth time when the file system records one, else the modification time.
int64_t creation_time(const char *path, int64_t mtime)
{
  struct statx stx;
  // The returned mask has to be tested as well: statx succeeds on file systems without birth times
  // and just leaves the bit clear. A link is not followed, so its own time is read.
  if (path && statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
    return stx.stx_btime.tv_sec;
  return mtime;
}

// A path with a zero byte inside would reach another file than the script
// named: such paths name no file.
bool has_inner_zero(HSQUIRRELVM v, SQInteger idx)
{
  const char *s;
  SQInteger len;
  // "a\0b" has script length 3 but strlen 1, so it counts as having a zero inside. A value that is
  // not a string gives false.
  return sq_getstringandsize(v, idx, &s, &len) >= 0 && strlen(s) != size_t(len);
}

// The path argument; `usable` is false for a path with a zero byte.
bool path_arg(HSQUIRRELVM v, SQInteger idx, const char **s, bool &usable)
{
  if (!bindvelorn::get_string_arg(v, idx, s))
    return false;
  // The flag is combined, not overwritten, so callers must start it as true, and one bad path
  // among two spoils the call.
  usable = usable && !has_inner_zero(v, idx);
  return true;
}

// Turns a path predicate into a native. A wrong argument type is a script error, while a path with
// a zero byte gives false without `op` being run.
template <bool (*op)(const char *)>
SQInteger bool_of_path(HSQUIRRELVM v)
{
  const char *p;
  bool usable = true;
  if (!path_arg(v, 2, &p, usable))
    return SQ_ERROR;
  sq_pushbool(v, usable && op(p));
  return 1;
}

template <bool (*op)(const char *, const char *)>
SQInteger bool_of_two_paths(HSQUIRRELVM v)
{
  const char *a, *b;
  bool usable = true;
  if (!path_arg(v, 2, &a, usable) || !path_arg(v, 3, &b, usable))
    return SQ_ERROR;
  // The short circuit keeps `op` from touching the disk when either path is unusable.
  sq_pushbool(v, usable && op(a, b));
  return 1;
}

bool can_read(const char *p)
{
  // Readability is tested by really opening the file, and the handle is closed again at once.
  df_handle h = df_open(p, DF_READ | DF_IGNORE_MISSING);
  if (h)
    df_close(h);
  return h != 0;
}

// A folder that is already there counts as success, whatever make_folders returns for it.
bool make_dir(const char *p) { return make_folders(p) || dir_exists(p); }

// Returns true when the operation must not go on, so callers negate it and put it ahead of the
// real work.
bool refuse_protected(const char *what, const char *p)
{
  if (!bindvelorn::fs_is_protected_folder(p))
    return false;
  logerr("korvel.fs: refusing to %s '%s', a protected folder", what, p);
  return true;
}

// An empty name is refused first, then the protected folders; the deletion comes last in the
// chain.
bool remove_dirtree(const char *p) { return *p && !refuse_protected("remove", p) && delete_folder_tree(p); }

bool copy_folder(const char *src, const char *dst)
{
  char s[KVL_MAX_PATH], d[KVL_MAX_PATH];
  // Both names are made canonical first, so a destination that reaches the source through a link
  // or ".." is still recognised.
  bindvelorn::fs_canonical_path(src, s, sizeof(s));
  bindvelorn::fs_canonical_path(dst, d, sizeof(d));
  const size_t n = strlen(s);
  // The prefix must end at a path separator: with source "/a/b", the target "/a/b/c" is refused
  // but "/a/bc" is allowed. "/" needs its own test, because its canonical form already ends in the
  // separator and d[1] is then a letter.
  if (*s && strncmp(s, d, n) == 0 && (d[n] == 0 || d[n] == '/' || strcmp(s, "/") == 0))
  {
    logerr("korvel.fs: refusing to copy '%s' into itself ('%s')", src, dst);
    return false;
  }
  return copy_folder_tree(src, dst);
}

bool move_folder_checked(const char *src, const char *dst) { return !refuse_protected("move", src) && move_folder(src, dst); }

bool is_path_absolute(const char *p) { return p[0] == '/'; }

// Adds the execute bits where the read bits are set.
bool make_file_executable(const char *p)
{
  const char *real = resolve_real_file_name(p);
  struct stat st;
  if (!real || stat(real, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  // Shifting a read bit right by two gives the execute bit of the same class: 0640 has read bits
  // 0440, which become 0110, so the result is 0750.
  const mode_t mode = st.st_mode | ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2);
  // The mask drops the file type bits that st_mode also carries.
  return chmod(real, mode & 07777) == 0;
}

SQInteger find_files(HSQUIRRELVM v)
{
  const char *mask;
  sq_getstring(v, 2, &mask);
  // -1 stands for no limit: `appended` is counted up from zero before the comparison and so does
  // not meet it.
  int64_t max_count = -1;
  if (sq_gettop(v) >= 3 && bindvelorn::get_slot(v, 3, "maxCount"))
  {
    SQInteger n;
    if (sq_getinteger(v, -1, &n) >= 0)
      max_count = n;
    // The slot value found by get_slot lies on the stack and has to come off before the array is
    // pushed.
    sq_pop(v, 1);
  }
  sq_newarray(v, 0);
  FindFileRecord rec;
  char folder[KVL_MAX_PATH];
  // The found records carry bare names, so the folder part of the mask is kept to rebuild full
  // paths below.
  get_file_location(folder, mask);
  int64_t appended = 0;
  // A mask with a zero byte skips the search and yields an empty array.
  for (int ok = !has_inner_zero(v, 2) && find_file_first(mask, KVL_FA_DIREC, &rec); ok; ok = find_file_next(&rec))
  {
    sq_newtable(v);
    bindvelorn::set_string_slot(v, "name", rec.name);
    bindvelorn::set_bool_slot(v, "isDirectory", rec.attr & KVL_FA_DIREC);
    bindvelorn::set_bool_slot(v, "isReadOnly", rec.attr & KVL_FA_RDONLY);
    bindvelorn::set_bool_slot(v, "isHidden", rec.attr & KVL_FA_HIDDEN);
    bindvelorn::set_bool_slot(v, "isSystem", rec.attr & KVL_FA_SYSTEM);
    // Folders get no "size" slot at all, so scripts must expect it to be absent.
    if (!(rec.attr & KVL_FA_DIREC))
      bindvelorn::set_int_slot(v, "size", rec.size);
    // A time of -1 marks a record without times; its three time slots are then left out.
    if (rec.mtime != -1)
    {
      const std::string full = std::string(get_base_path(rec.baseIndex) ? get_base_path(rec.baseIndex) : "") +
                               folder + rec.name;
      bindvelorn::set_int_slot(v, "accessTime", rec.atime);
      bindvelorn::set_int_slot(v, "modifyTime", rec.mtime);
      bindvelorn::set_int_slot(v, "creationTime", creation_time(full.c_str(), rec.mtime));
    }
    // The finished table is on top and the array right below it; the append takes the table off,
    // so each round starts with the array on top.
    sq_arrayappend(v, -2);
    if (++appended == max_count)
      break;
  }
  find_file_close(&rec);
  return 1;
}

bool bool_slot(HSQUIRRELVM v, const char *name, bool def)
{
  if (!bindvelorn::get_slot(v, 2, name))
    return def;
  SQBool b;
  // Any value type is accepted and judged by the script language's own truth rule.
  sq_tobool(v, -1, &b);
  sq_pop(v, 1);
  return b;
}

std::string string_slot(HSQUIRRELVM v, const char *name, const char *def)
{
  std::string r = def;
  if (bindvelorn::get_slot(v, 2, name))
  {
    const char *s;
    // A value that is not a string leaves the default in place. The text is copied before the pop,
    // since the pointer belongs to the value on the stack.
    if (sq_gettype(v, -1) == OT_STRING && sq_getstring(v, -1, &s) >= 0)
      r = s;
    sq_pop(v, 1);
  }
  return r;
}

// Folders below `folder` on disk, depth first, each before its own folders.
void list_folders(FileNameList &out, const std::string &folder, bool recursive)
{
  // Each level of the recursion has its own record, so a nested search does not disturb the one
  // around it.
  FindFileRecord rec;
  const std::string mask = folder + "/*";
  for (int ok = find_file_first(mask.c_str(), KVL_FA_DIREC, &rec); ok; ok = find_file_next(&rec))
    if (rec.attr & KVL_FA_DIREC)
    {
      const std::string sub = folder + "/" + rec.name;
      out.push_back(String(sub.c_str()));
      if (recursive)
        list_folders(out, sub, true);
    }
  find_file_close(&rec);
}

SQInteger scan_folder(HSQUIRRELVM v)
{
  const std::string root = string_slot(v, "root", "."), suffix = string_slot(v, "files_suffix", "");
  const bool arkfs = bool_slot(v, "arkfs", true), realfs = bool_slot(v, "realfs", true);
  const bool recursive = bool_slot(v, "recursive", true), dirs_only = bool_slot(v, "directories_only", false);
  FileNameList list;
  // The folder listing works on the disk, so with directories_only set, "arkfs" and "files_suffix"
  // have no effect and realfs = false gives an empty array.
  if (!dirs_only)
    find_files_in_folder(list, root.c_str(), suffix.c_str(), arkfs, realfs, recursive);
  else if (realfs)
    list_folders(list, root, recursive);
  sq_newarray(v, 0);
  for (const String &s : list)
  {
    sq_pushstring(v, s.c_str(), -1);
    sq_arrayappend(v, -2);
  }
  return 1;
}

// Maps the file and pushes its content as one string. A failed mapping is told from an empty file
// by the length: zero gives "", anything else is an error. The handle is closed on both ways out.
SQInteger read_text(HSQUIRRELVM v, int flags)
{
  const char *fn;
  sq_getstring(v, 2, &fn);
  df_handle h = has_inner_zero(v, 2) ? 0 : df_open(fn, flags | DF_IGNORE_MISSING);
  if (!h)
    return sqstd_throwerrorf(v, "Failed to open file '%s'", fn);
  int64_t size = 0;
  const void *data = map_file_readonly(h, size);
  const int64_t length = df_length(h);
  SQRESULT r = 1;
  if (data)
  {
    sq_pushstring(v, static_cast<const char *>(data), SQInteger(size));
    // Unmapping is possible right after the push, because the VM keeps its own copy of the string.
    unmap_file(data);
  }
  else if (length != 0)
    r = sqstd_throwerrorf(v, "Cannot 'mmap' content in file '%s'", fn);
  else
    sq_pushstring(v, "", 0);
  df_close(h);
  return r;
}

SQInteger read_text_from_file(HSQUIRRELVM v) { return read_text(v, DF_READ); }
SQInteger read_text_from_file_on_disk(HSQUIRRELVM v) { return read_text(v, DF_READ | DF_REALFILE_ONLY); }

// Creates the folders of a file path through the write seam.
bool make_parent_folders(const std::string &path)
{
  // The search starts at 1 to step over a leading "/", and the part after the last slash is left
  // alone: "/a/b/f.txt" checks "/a" and then "/a/b".
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
  {
    const std::string part = path.substr(0, at);
    struct stat st;
    if (stat(part.c_str(), &st) == 0)
    {
      if (!S_ISDIR(st.st_mode))
        return false;
      continue;
    }
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call.
    if (fs_write_ops.mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}

// A rename is a change to the folder, so the folder must be synced too for the new name to survive
// a power loss. Failures are ignored, as the file is already replaced by then.
void sync_folder(const std::string &file)
{
  const size_t slash = file.rfind('/');
  // "f" opens ".", "/f" opens "/" and "/a/f" opens "/a".
  const int fd = open(slash == std::string::npos ? "." : slash ? file.substr(0, slash).c_str() : "/", O_RDONLY | O_DIRECTORY);
  if (fd >= 0)
  {
    fsync(fd);
    close(fd);
  }
}

// Writes through a synced temporary file renamed over the target (a link
// is written through to the file it names); the target's mode is kept.
bool replace_file(const std::string &target, const char *text, size_t n)
{
  if (!make_parent_folders(target))
    return false;
  struct stat old;
  const bool existed = stat(target.c_str(), &old) == 0;
  // The temporary file lies beside the target, because a rename works only within one file system.
  std::string tmp = target + ".tmpXXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0)
    return false;
  // mkstemp creates the file with mode 0600, so the wanted mode has to be set explicitly: the old
  // file's, or the usual default for a new one.
  mode_t mode = existed ? old.st_mode & 07777 : 0;
  if (!existed)
  {
    // umask can be read only by setting it, hence the second call that puts it back. A mask of 022
    // gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // Content and mode must be on disk before the rename, or a crash could leave the target's name
  // on an incomplete file.
  bool ok = write_all(fd, text, n, fs_write_ops.write) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = close(fd) == 0 && ok;
  ok = ok && fs_write_ops.rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok)
  {
    unlink(tmp.c_str());
    return false;
  }
  sync_folder(target);
  return true;
}

SQInteger write_text_to_file(HSQUIRRELVM v)
{
  const char *path, *text;
  sq_getstring(v, 2, &path);
  sq_getstring(v, 3, &text);
  const char *resolved = has_inner_zero(v, 2) ? nullptr : resolve_write_file_name(path);
  std::string target = resolved ? resolved : "";
  // Renaming over a link would replace the link itself, so the target becomes the file at the end
  // of the chain.
  if (!target.empty())
    if (const char *end = resolve_symlink_chain(target.c_str()))
      target = end;
  const size_t n = strlen(text); // the bytes before a zero byte
  if (target.empty() || !replace_file(target, text, n))
    return sqstd_throwerrorf(v, "Cannot write text to file \"%s\"", path);
  sq_pushinteger(v, SQInteger(n));
  return 1;
}

SQInteger stat_file(HSQUIRRELVM v)
{
  const char *fn;
  sq_getstring(v, 2, &fn);
  FileStat st;
  // A file that cannot be found is an ordinary answer, null, and not a script error.
  if (has_inner_zero(v, 2) || get_file_stat(fn, st) != 0)
  {
    sq_pushnull(v);
    return 1;
  }
  const char *real = resolve_real_name(fn, false, false);
  sq_newtable(v);
  bindvelorn::set_int_slot(v, "size", st.size);
  bindvelorn::set_int_slot(v, "atime", st.atime);
  bindvelorn::set_int_slot(v, "mtime", st.mtime);
  // `real` may be null when the name does not resolve; creation_time then returns the modification
  // time.
  bindvelorn::set_int_slot(v, "ctime", creation_time(real, st.mtime));
  return 1;
}

SQInteger resolve_mountpoint(HSQUIRRELVM v)
{
  const char *path, *folder = "";
  sq_getstring(v, 2, &path);
  const char *rest = path[0] == '%' ? resolve_named_mount(path, &folder) : path;
  // Without a leading "%", or when no folder comes back, the path is returned unchanged.
  if (!folder || !*folder || rest == path)
  {
    sq_pushstring(v, path, -1);
    return 1;
  }
  // With folder "/data" and rest "/a.txt" the result is "/data/a.txt"; a rest that does not start
  // with "/" is dropped.
  const std::string r = std::string(folder) + (rest[0] == '/' ? rest : "");
  sq_pushstring(v, r.c_str(), SQInteger(r.size()));
  return 1;
}

// The number counts the `this` slot too, so 2 means one path and 3 means two.
const bindvelorn::PlainNative fs_plains[] = {
  {"file_exists", bool_of_path<file_exists>, 2},
  {"can_read_text_from_file", bool_of_path<can_read>, 2},
  {"dir_exists", bool_of_path<dir_exists>, 2},
  {"mkdir", bool_of_path<make_dir>, 2},
  {"mkpath", bool_of_path<make_path_folders>, 2},
  {"remove_file", bool_of_path<erase_file>, 2},
  {"remove_dirtree", bool_of_path<remove_dirtree>, 2},
  {"copy_file", bool_of_two_paths<copy_file>, 3},
  {"copy_folder", bool_of_two_paths<copy_folder>, 3},
  {"move_folder", bool_of_two_paths<move_folder_checked>, 3},
  {"is_path_absolute", bool_of_path<is_path_absolute>, 2},
  {"make_file_executable", bool_of_path<make_file_executable>, 2},
};
// These natives read string arguments without checking the type themselves, so they depend on the
// types in the declarations.
const SQStdNativeDecl fs_decls[] = {
  {scan_folder, "scan_folder(params: table): array"},
  {find_files, "find_files(file_mask: string, [params: table]): array"},
  {read_text_from_file, "read_text_from_file(fn: string): string"},
  {read_text_from_file_on_disk, "read_text_from_file_on_disk(fn: string): string"},
  {write_text_to_file, "write_text_to_file(file_path: string, text: string): int"},
  {stat_file, "stat(filename: string): table|null"},
  {resolve_mountpoint, "resolve_mountpoint(file_path: string): string"},
};
} // namespace

void bindvelorn::fs_canonical_path(const char *path, char *out, size_t size)
{
  // The result is empty from the start, so each early return below reports failure without further
  // work.
  out[0] = 0;
  if (!path || !*path || strlen(path) >= KVL_MAX_PATH)
    return;
  // The file functions fold "x/.." before the file system sees a name: so
  // must the check.
  char normal[KVL_MAX_PATH];
  strcpy(normal, path);
  normalize_path_in_place(normal);
  std::string p = normal;
  if (p.empty())
    return;
  if (p[0] != '/')
  {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd)))
      return;
    p = std::string(cwd) + "/" + p;
  }
  // Parts that do not exist yet are moved from the end of `p` to `rest` until realpath succeeds.
  // If "/a/b" is a link to "/c", then "/a/b/new/x" fails twice, `rest` grows to "new/x", and the
  // result is "/c/new/x".
  std::string rest;
  for (;;)
  {
    char real[PATH_MAX];
    if (realpath(p.c_str(), real))
    {
      std::string r = real;
      if (!rest.empty())
        r += (r == "/" ? "" : "/") + rest;
      // A result that does not fit leaves `out` empty; a shortened path would name another folder.
      if (r.size() < size)
        memcpy(out, r.c_str(), r.size() + 1);
      return;
    }
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos)
      return;
    const std::string last = p.substr(slash + 1);
    if (last == "..")
      return; // above a missing folder: nothing to resolve it against
    // Empty parts from doubled or trailing slashes and "." add nothing to the name.
    if (!last.empty() && last != ".")
      rest = rest.empty() ? last : last + "/" + rest;
    // Cutting at the first slash leaves "/", so the loop reaches the root at the latest.
    p = slash ? p.substr(0, slash) : "/";
  }
}

bool bindvelorn::fs_is_protected_folder(const char *path)
{
  char c[KVL_MAX_PATH];
  const char *real = resolve_real_folder_name(path);
  fs_canonical_path(real ? real : path, c, sizeof(c));
  if (!*c)
    return false;
  for (const char *p : protected_folders)
    if (strcmp(c, p) == 0)
      return true;
  // Matches direct children alone: "/usr/lib" is protected, "/usr/local/share" is not.
  if (strncmp(c, "/usr/", 5) == 0 && !strchr(c + 5, '/'))
    return true;
  if (const char *home = getenv("HOME"))
  {
    char h[KVL_MAX_PATH];
    // HOME may itself be a link, so it is resolved the same way before comparing. Folders below it
    // do not match.
    fs_canonical_path(home, h, sizeof(h));
    if (*h && strcmp(c, h) == 0)
      return true;
  }
  return false;
}

void bindvelorn::bind_korvel_fs(SqModules *modules)
{
  register_module(modules, "korvel.fs", fs_decls, int(std::size(fs_decls)), fs_plains, int(std::size(fs_plains)));
}
