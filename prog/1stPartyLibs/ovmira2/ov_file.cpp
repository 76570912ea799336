// File and folder operations over POSIX calls. Whole-file writes and copies
// go through a temporary file in the target's folder that is flushed and
// renamed over the target, so a crash or a full disk leaves either the old
// file or the new one, never a truncated mix.
#include "ov_file.h"

#include "ov_log.h"

#include <osApiWrappers/kvl_fdWrite.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_sleep.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
// Files this large are refused by ov_read_file (callers keep sizes in 32 bits).
const uint64_t max_read_size = uint64_t(1) << 32;

// readlink adds no terminator and cuts a long path silently, so a result that fills the whole
// buffer is treated as a failure and the path stays empty.
OvPath read_exe_path()
{
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  OvPath path;
  if (n > 0 && size_t(n) < sizeof(buf))
    path.assignString(std::string(buf, size_t(n)));
  return path;
}

// Read once during static initialisation, so a rename of the running binary does not change it.
// Static initialisers in other sources may still see it empty.
const OvPath exe_path = read_exe_path();
OvPath common_appdata_folder;

// Closes the descriptor on every way out of a function. Copying is barred because two owners would
// close the same number twice.
struct Fd
{
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd()
  {
    if (fd >= 0)
      close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

// Falls back to 022 when the status file or its "Umask:" line is missing.
mode_t process_umask()
{
  // The umask cannot be read without changing it, which would race with other
  // threads creating files; the kernel reports it here.
  mode_t mask = 022;
  if (FILE *f = fopen("/proc/self/status", "re"))
  {
    char line[256];
    while (fgets(line, sizeof(line), f))
      if (strncmp(line, "Umask:", 6) == 0)
      {
        mask = mode_t(strtoul(line + 6, nullptr, 8));
        break;
      }
    fclose(f);
  }
  return mask;
}

// A new or renamed directory entry survives a crash only once the folder itself is flushed.
// Failures are ignored: the file is already in place by then.
void sync_folder_of(const OvPath &path)
{
  const OvPath parent = ov_path_parent(path.text());
  const int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
  {
    fsync(fd);
    close(fd);
  }
}

// Hands a temporary file beside `name`'s real file to `fill`, then flushes it
// and renames it over that file. A symbolic link is written through to the end
// of its chain, as a plain write would, rather than replaced by a file.
// `mode` < 0: the target's mode when it exists, else that of a newly created
// file.
template <typename Fill> bool replace_file(const OvPath &name, int mode, Fill fill)
{
  const char *chain_end = resolve_symlink_chain(name.c_str());
  if (!chain_end)
  {
    ov_log("Couldn't open file %s, error %d", name.c_str(), errno);
    return false;
  }
  const OvPath target(chain_end);
  const OvPath parent = ov_path_parent(target.text());
  // The temporary file must share the target's folder because rename cannot cross file systems.
  // For "/a/b.txt" the template is "/a/.b.txt.XXXXXX"; a target directly under "/" gets no doubled
  // slash.
  std::string temp = (parent.empty() ? std::string() : parent.text() + (parent.text() == "/" ? "" : "/")) + "." +
                     ov_path_file_name(target.text()).text() + ".XXXXXX";
  // mkostemp writes the chosen name back into the string, which the rename and unlink below rely
  // on.
  Fd out(mkostemp(temp.data(), O_CLOEXEC));
  if (out.fd < 0)
  {
    ov_log("Couldn't open file %s, error %d", target.c_str(), errno);
    return false;
  }
  if (mode < 0)
  {
    struct stat st;
    // For a new file under umask 022 this gives 0666 & ~022 = 0644.
    mode = stat(target.c_str(), &st) == 0 ? int(st.st_mode & 07777) : int(0666 & ~process_umask());
  }
  // mkostemp creates the file with mode 0600, so the mode is set explicitly, before any content is
  // written. If that fails, the fill step is not run.
  bool ok = fchmod(out.fd, mode_t(mode)) == 0 && fill(out.fd);
  // The data must reach the disk before the rename does; otherwise a crash could leave the new
  // name on an incomplete file.
  if (ok && fsync(out.fd) != 0)
  {
    ov_log("Couldn't write file %s, error %d", target.c_str(), errno);
    ok = false;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0)
  {
    ov_log("Couldn't rename %s to %s, error %d", temp.c_str(), target.c_str(), errno);
    ok = false;
  }
  // After a failure the target has not been touched, and only the temporary file needs removing.
  if (!ok)
    unlink(temp.c_str());
  else
    sync_folder_of(target);
  return ok;
}

// The callback logs its own write error because replace_file reports nothing when the fill step
// fails.
bool write_whole(const OvPath &path, const uint8_t *data, size_t size, int mode)
{
  return replace_file(path, mode, [&](int fd) {
    if (write_all(fd, data, size))
      return true;
    ov_log("Couldn't write file %s, error %d", path.c_str(), errno);
    return false;
  });
}

// Looks at the entry itself, not through a link. A link to a folder carries both the link and the
// folder bit; a link to a file or to nothing carries the link bit alone. Zero means the entry
// could not be examined, and ov_find then drops it whatever the masks are.
uint32_t attributes_of(const OvPath &path)
{
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return 0;
  if (S_ISLNK(st.st_mode))
  {
    struct stat target;
    return OV_ATTR_REPARSE_POINT | (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? uint32_t(OV_ATTR_DIRECTORY) : 0u);
  }
  return S_ISDIR(st.st_mode) ? uint32_t(OV_ATTR_DIRECTORY) : uint32_t(OV_ATTR_NORMAL);
}


// A relative value in the variable is ignored in favour of the home folder. The result is empty
// when neither is an absolute path.
OvPath env_folder(const char *variable, const char *home_relative)
{
  const char *value = getenv(variable);
  if (value && value[0] == '/')
    return OvPath(value);
  const char *home = getenv("HOME");
  return home && home[0] == '/' ? OvPath(OvPath(home), home_relative) : OvPath();
}

std::string machine_id_key;
// Where the machine id is looked for, in order: systemd's file, then D-Bus's
// copy (a system without systemd); a caller may name one file instead.
std::vector<OvPath> machine_id_files = {OvPath("/etc/machine-id"), OvPath("/var/lib/dbus/machine-id")};
// Once set, a non-empty file here takes precedence over the machine id files.
OvPath system_id_path;
// Every request sends the id: it is read and hashed once until a setter
// changes what it comes from.
std::mutex machine_id_lock;
std::string machine_id_cache;
bool machine_id_cached = false;

// Setters change the source first and call this afterwards. In the reverse order another thread
// could cache the old id again in between.
void forget_machine_id()
{
  std::lock_guard<std::mutex> guard(machine_id_lock);
  machine_id_cached = false;
}

// Gives the 32-byte digest as 64 hex digits, or an empty string when OpenSSL fails.
std::string hmac_sha256_hex(const std::string &key, const std::string &data)
{
  uint8_t digest[EVP_MAX_MD_SIZE];
  size_t size = 0;
  static const uint8_t no_key = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &no_key : (const uint8_t *)key.data(),
        key.size(), (const uint8_t *)data.data(), data.size(), digest, sizeof(digest), &size))
    return std::string();
  return ov_hex_lower(digest, size);
}
} // namespace

// True for a broken link too, since the link is not followed.
bool ov_is_link(const OvPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// access follows links, so a link whose target is gone counts as missing.
bool ov_file_exists(const OvPath &path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

bool ov_folder_exists(const OvPath &path)
{
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ov_create_folder(const OvPath &path)
{
  if (mkdir(path.c_str(), 0777) == 0)
    return true;
  // The caller may tell why.
  const int error = path.empty() ? ENOENT : errno;
  ov_log("Couldn't create folder %s, error %d", path.c_str(), error);
  // Logging may overwrite errno, so it is put back for the caller.
  errno = error;
  return false;
}

// Levels that exist are skipped, so a complete path succeeds without a change. A failure part-way
// leaves the levels already made.
bool ov_create_folders(const OvPath &path)
{
  for (const OvPath &level : path.folderChain())
    if (!ov_folder_exists(level) && !ov_create_folder(level))
      return false;
  return true;
}

bool ov_copy_file(const OvPath &source, const OvPath &target, bool create_folders)
{
  if (!ov_file_exists(source))
    return false;
  const OvPath parent = ov_path_parent(target.text());
  // A bare file name has no parent and skips the folder check.
  if (!parent.empty() && !ov_folder_exists(parent) && !(create_folders && ov_create_folders(parent)))
    return false;
  // The engine's copy goes through a synced temporary file renamed into place.
  return copy_file(source.c_str(), target.c_str());
}

// Both paths must lie on one file system: rename fails across two, and there is no fallback to
// copying.
bool ov_rename_file(const OvPath &source, const OvPath &target, bool create_folders)
{
  const OvPath parent = ov_path_parent(target.text());
  if (!parent.empty() && !ov_folder_exists(parent) && (!create_folders || !ov_create_folders(parent)))
    return false;
  // rename(2) replaces an existing target in one step: a failed move keeps it.
  if (rename(source.c_str(), target.c_str()) == 0)
    return true;
  ov_log("Couldn't rename %s to %s, error %d", source.c_str(), target.c_str(), errno);
  return false;
}

bool ov_delete_file(const OvPath &path)
{
  if (unlink(path.c_str()) == 0)
    return true;
  ov_log("Couldn't delete file %s, error %d", path.c_str(), errno);
  return false;
}

bool ov_delete_folder(const OvPath &path)
{
  if (rmdir(path.c_str()) == 0)
    return true;
  ov_log("Couldn't delete folder %s, error %d", path.c_str(), errno);
  return false;
}

// Both lists are complete before the first deletion, so no folder is changed while it is being
// read. Links to folders are listed but not entered, which keeps their targets' contents out of
// the deletion. One failure does not stop the rest; it only makes the result false.
bool ov_delete_tree(const OvPath &folder, bool keep_folder)
{
  const OvPathSet files = ov_find_files(folder, "*.*", true);
  const OvPathSet folders = ov_find_folders(folder, "*.*", true);
  bool ok = true;
  for (const OvPath &file : files)
  {
    if (ov_delete_file(file))
      ov_log("File %s removed", file.c_str());
    else
    {
      ov_log("Couldn't remove file %s", file.c_str());
      ok = false;
    }
  }
  // A sub-folder sorts after its parent, so the reverse walk empties each
  // folder before it is removed. A link to a folder goes as a link.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    const bool link = ov_is_link(*it);
    if (link ? ov_delete_file(*it) : ov_delete_folder(*it))
      ov_log("Folder %s removed", it->c_str());
    else
    {
      ov_log("Couldn't remove folder %s", it->c_str());
      ok = false;
    }
  }
  if (!keep_folder && !ov_delete_folder(folder))
  {
    ov_log("Couldn't remove folder %s", folder.c_str());
    ok = false;
  }
  return ok;
}

bool ov_read_file(const OvPath &path, OvBytes &bytes)
{
  Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0)
  {
    ov_log("Couldn't open file %s, error %d", path.c_str(), errno);
    return false;
  }
  struct stat st;
  if (fstat(in.fd, &st) != 0)
  {
    ov_log("Couldn't get file %s size, error %d", path.c_str(), errno);
    return false;
  }
  // The largest size accepted is 4294967295 bytes.
  if (uint64_t(st.st_size) >= max_read_size)
  {
    ov_log("File %s size is too huge", path.c_str());
    return false;
  }
  const size_t size = size_t(st.st_size);
  bytes.resize(size);
  size_t done = 0;
  // read may deliver less than asked, so the loop continues from the bytes already held. The size
  // is the one seen at opening: later growth is ignored, and a file that has shrunk fails below.
  while (done < size)
  {
    const ssize_t n = read(in.fd, bytes.data() + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
    {
      ov_log("Couldn't read file %s, error %d", path.c_str(), errno);
      return false;
    }
    if (n == 0)
    {
      // End of file sets no errno, hence the literal 0.
      ov_log("%u bytes read from file %s, %u expected, error %d", unsigned(done), path.c_str(), unsigned(size), 0);
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Mode -1 keeps the permissions of a file that is being replaced.
bool ov_write_file(const OvPath &path, const std::string &data)
{
  return write_whole(path, (const uint8_t *)data.data(), data.size(), -1);
}

bool ov_write_file_bytes(const OvPath &path, const OvBytes &data) { return write_whole(path, data.data(), data.size(), -1); }

// Opens the target directly, as there is no content that could be left half written. An existing
// file is cut to zero length and keeps its mode.
bool ov_create_empty_file(const OvPath &path)
{
  const Fd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0)
  {
    ov_log("Couldn't open file %s, error %d", path.c_str(), errno);
    return false;
  }
  sync_folder_of(path);
  return true;
}

// -1 sets a missing file apart from an empty one.
int64_t ov_file_size(const OvPath &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Whole seconds; 0 stands for a file that cannot be examined.
int64_t ov_file_mtime(const OvPath &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : 0;
}

// Sets the access time along with the modification time.
bool ov_set_file_time(const OvPath &path, int64_t unix_seconds)
{
  const timespec times[2] = {{time_t(unix_seconds), 0}, {time_t(unix_seconds), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Counts the blocks open to ordinary users, without the reserve for root. The widening to 64 bits
// comes before the multiplication. A failed query gives 0, just as a full disk does.
uint64_t ov_disk_free_space(const OvPath &path)
{
  struct statvfs vfs;
  return statvfs(path.c_str(), &vfs) == 0 ? uint64_t(vfs.f_bavail) * vfs.f_frsize : 0;
}

// Tests writing only, with the effective user and group, which are also the ones an open would be
// checked against.
bool ov_has_access(const OvPath &path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

bool ov_set_current_folder(const OvPath &path) { return chdir(path.c_str()) == 0; }

OvPath ov_current_folder()
{
  char buf[PATH_MAX];
  return getcwd(buf, sizeof(buf)) ? OvPath(buf) : OvPath(".");
}

// Hidden entries and links count as content. A folder that cannot be opened yields no entries and
// so is reported as empty.
bool ov_folder_is_empty(const OvPath &folder)
{
  OvPathSet found;
  ov_find(found, folder, "*.*", OvPatternList(), ~0u, 0, false, nullptr);
  return found.empty();
}

// The outermost call owns the visited set and nested calls share it. Results are added to what the
// caller's set already holds, and a folder that cannot be opened is skipped without a log line.
void ov_find(OvPathSet &results, const OvPath &folder, const std::string &pattern, const OvPatternList &exclusions,
  uint32_t include_mask, uint32_t exclude_mask, bool recursive, OvPathSet *visited)
{
  OvPathSet own_visited;
  if (!visited)
    visited = &own_visited;
  const OvPath search = ov_path_join(folder, pattern);
  const OvPath entry_folder = ov_path_parent(search.text());
  const std::string name_pattern = ov_path_file_name(search.text()).text();
  // Every name, dotted or not, as the pattern means on the other platform.
  const OvPath name_matcher(name_pattern == "*.*" ? std::string("*") : name_pattern);
  DIR *dir = opendir(entry_folder.empty() ? "." : entry_folder.c_str());
  if (!dir)
    return;
  while (const dirent *entry = readdir(dir))
  {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    const OvPath name(std::string(entry->d_name));
    // This test comes before the descent, so a recursive search enters only sub-folders whose own
    // names fit the pattern; "*.*" lets all of them through.
    if (!name.fileNameMatches(name_matcher))
      continue;
    const OvPath path = ov_path_join(entry_folder, entry->d_name);
    const uint32_t attributes = attributes_of(path);
    // Links to folders are not entered, so a link back to a parent cannot cause endless recursion.
    // The descent precedes the mask and exclusion tests: a folder left out of the results is still
    // searched.
    if (recursive && (attributes & OV_ATTR_DIRECTORY) && !(attributes & OV_ATTR_REPARSE_POINT))
    {
      if (visited->count(path))
        ov_log("Folder %s was already visited during search", path.c_str());
      else
      {
        visited->insert(path);
        ov_find(results, path, pattern, exclusions, include_mask, exclude_mask, recursive, visited);
      }
    }
    if ((attributes & exclude_mask) || !(attributes & include_mask))
      continue;
    bool excluded = false;
    // Exclusions are matched against the joined path, not the bare name.
    for (const std::string &exclusion : exclusions)
      excluded = excluded || path.matchesPatternString(exclusion);
    if (!excluded)
      results.insert(path);
  }
  closedir(dir);
}

// Links to folders are included, because attributes_of gives them the folder bit.
OvPathSet ov_find_folders(const OvPath &folder, const std::string &pattern, bool recursive)
{
  OvPathSet out;
  ov_find(out, folder, pattern, OvPatternList(), OV_ATTR_DIRECTORY, 0, recursive, nullptr);
  return out;
}

// Takes whatever lacks the folder bit, so links to files, broken links and sockets are listed too.
OvPathSet ov_find_files(const OvPath &folder, const std::string &pattern, bool recursive)
{
  OvPathSet out;
  ov_find(out, folder, pattern, OvPatternList(), ~0u, OV_ATTR_DIRECTORY, recursive, nullptr);
  return out;
}

OvPath ov_special_folder(int csidl)
{
  switch (csidl)
  {
    case OV_CSIDL_APPDATA: return env_folder("XDG_CONFIG_HOME", ".config");
    case OV_CSIDL_LOCAL_APPDATA: return env_folder("XDG_DATA_HOME", ".local/share");
    case OV_CSIDL_COMMON_APPDATA: return common_appdata_folder;
    default: return OvPath();
  }
}

OvPath ov_user_state_folder() { return env_folder("XDG_STATE_HOME", ".local/state"); }

void ov_set_common_appdata_folder(const OvPath &folder) { common_appdata_folder = folder; }

// Unlike env_folder, this accepts a relative value as it stands.
OvPath ov_temp_folder()
{
  const char *value = getenv("TMPDIR");
  return OvPath(value && value[0] ? value : "/tmp");
}

OvPath ov_temp_file_name(const std::string &name)
{
  const OvPath folder = ov_temp_folder();
  return folder.empty() ? OvPath(name) : ov_path_join(folder, name);
}

// Leaves an empty file on disk, which the caller has to reuse or delete. An empty path means that
// none could be made.
OvPath ov_temp_random_path()
{
  // The file is made with the name, so no other process can take the name
  // between the draw and the caller's use.
  std::string name = ov_path_join(ov_temp_folder(), "ovXXXXXX").text();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
  {
    ov_log("Couldn't create temporary file %s, error %d", name.c_str(), errno);
    return OvPath();
  }
  close(fd);
  return OvPath(name);
}

OvPath ov_exe_path() { return exe_path; }
OvPath ov_exe_folder() { return ov_path_parent(exe_path.text()); }

// realpath resolves links and ".." and needs the path to exist, so a file yet to be created gives
// an empty result.
OvPath ov_device_path(const OvPath &path)
{
  if (!path.isFull())
  {
    ov_log("Path %s isn't full", path.c_str());
    return OvPath();
  }
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf))
  {
    ov_log("Couldn't resolve path %s, error %d", path.c_str(), errno);
    return OvPath();
  }
  return OvPath(buf);
}

void ov_set_machine_id_key(const std::string &key)
{
  machine_id_key = key;
  forget_machine_id();
}

// Replaces the whole default list, so neither standard location is tried afterwards.
void ov_set_machine_id_file(const OvPath &path)
{
  machine_id_files = {path};
  forget_machine_id();
}

namespace
{
// An unreadable file gives the same empty string as an empty one, so callers simply move on to the
// next source.
std::string id_in(const OvPath &path)
{
  OvBytes bytes;
  return ov_read_file(path, bytes) ? ov_trim_buffer(bytes) : std::string();
}

// An id of the same form as systemd's (32 lower-case hex digits), written
// once; of two processes making it at once, the first one's stays.
void make_own_machine_id(const OvPath &path)
{
  uint8_t r[16];
  if (RAND_bytes(r, sizeof(r)) != 1)
  {
    ov_log("Couldn't generate random machine id");
    return;
  }
  // Each snprintf writes two digits and a terminator that the next pair overwrites. The last
  // terminator lands at index 32, where the newline replaces it, making 33 bytes to write.
  char text[34];
  for (size_t i = 0; i < sizeof(r); ++i)
    snprintf(text + 2 * i, 3, "%02x", r[i]);
  text[32] = '\n';
  // The process id keeps two processes from writing the same temporary file.
  const OvPath temp(path.text() + ".new" + std::to_string(getpid()));
  ov_create_folders(ov_path_parent(path.text()));
  // link refuses an existing name where rename would replace it, so a second process gets EEXIST
  // and the first id stays. The file also appears under its final name only when complete.
  if (write_whole(temp, (const uint8_t *)text, 33, 0600) && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    ov_log("Couldn't write file %s, error %d", path.c_str(), errno);
  unlink(temp.c_str());
}
} // namespace

// The user's own file is named even when it could not be made; reading it then gives an empty id.
OvPath ov_machine_id_source()
{
  for (const OvPath &path : machine_id_files)
    if (!id_in(path).empty())
      return path;
  const OvPath own(ov_special_folder(OV_CSIDL_LOCAL_APPDATA), "Brannoc/machine-id");
  if (own.empty())
    return own;
  if (id_in(own).empty())
    make_own_machine_id(own);
  return own;
}

namespace
{
// The System ID is used byte for byte, whereas a machine id goes out only as a keyed digest.
// Without either, the result is the bare prefix.
std::string read_machine_id()
{
  OvBytes bytes;
  if (!system_id_path.empty() && ov_read_file(system_id_path, bytes) && !bytes.empty())
    return "win_" + std::string(bytes.begin(), bytes.end());
  const std::string id = id_in(ov_machine_id_source());
  return "win_" + (id.empty() ? std::string() : hmac_sha256_hex(machine_id_key, id));
}
} // namespace

std::string ov_machine_id()
{
  // Held across the read, so threads arriving together wait for one result. read_machine_id must
  // not call a setter: that would lock the same mutex again. A result without an id is cached as
  // well, until a setter runs.
  std::lock_guard<std::mutex> guard(machine_id_lock);
  if (!machine_id_cached)
  {
    machine_id_cache = read_machine_id();
    machine_id_cached = true;
  }
  return machine_id_cache;
}

bool ov_system_id_load_or_create(const OvPath &path)
{
  OvBytes existing;
  // An existing file is accepted whatever it contains; if it is empty, read_machine_id falls back
  // to the machine id.
  if (ov_file_exists(path) && ov_read_file(path, existing))
  {
    system_id_path = path;
    forget_machine_id();
    return true;
  }
  uint8_t r[16];
  if (RAND_bytes(r, sizeof(r)) != 1)
  {
    ov_log("Couldn't generate random System ID");
    return false;
  }
  char text[40];
  // 16 bytes give 32 digits, and 4 hyphens make 36 characters. Exactly those are written, without
  // a newline, because the file is read back untrimmed and a newline would become part of the id.
  snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", r[0], r[1], r[2],
    r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]);
  // The identity is the user's own: nobody else may read or plant it.
  if (!write_whole(path, (const uint8_t *)text, 36, 0600))
    return false;
  // Set only after the write has succeeded, so a failure leaves the former id source in force.
  system_id_path = path;
  forget_machine_id();
  return true;
}

int ov_sleep(unsigned ms)
{
  sleep_msec(int(ms));
  return 0;
}
