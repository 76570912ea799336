/*
 * File helpers for a folder described by an .ovp file: they keep the description's backups and
 * side files, retire items into `.obsolete`, fix times and sizes, copy files, move them to and
 * from a cache folder and compute SHA-1 digests. Results come back as return values, and many
 * failures also leave a log line. Before ovd_set_file_mtime and ovd_truncate_file change a file,
 * they call ovd_own_file, which uses ovd_copy_file to detach it from its other hard links. The
 * only state kept between calls is per thread: a random engine and a buffer of zeros.
 */
#include "ovd_fileUtils.h"

#include "ovd_fileReader.h"

#include <ovload/ovd_obsolete.h>
#include <ovload/ovd_ovpFile.h>

#include <ov_bencode.h>
#include <ov_log.h>
#include <osApiWrappers/kvl_fdWrite.h>

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <random>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t COPY_CHUNK = 1 << 20;
// statfs magic numbers of the FAT family (vfat/msdos and exFAT).
constexpr long MSDOS_MAGIC = 0x4d44;
constexpr long EXFAT_MAGIC = 0x2011BAB0;
// Numbers of retired items stay in the range the folder has always used.
constexpr int OBSOLETE_NUMBERS = 32768;

OvPath with_suffix(const OvPath &path, const char *suffix) { return OvPath(path.text() + suffix); }

int obsolete_number()
{
  // One engine per thread, so drawing a number needs no lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return int(engine() % OBSOLETE_NUMBERS);
}

// The folder `path` lies in exists, made when missing.
bool ensure_parent(const OvPath &path)
{
  const OvPath parent = ov_path_parent(path.text());
  if (parent.empty() || ov_folder_exists(parent))
    return true;
  if (ov_create_folders(parent))
    return true;
  ov_log("Couldn't create folder %s", parent.c_str());
  return false;
}

// The previous description stays in place while its backup appears beside
// it; a file system without hard links gets a copy. A backup left by an
// interrupted save may still be a link to the description itself, so it is
// replaced, never written into.
bool keep_as_backup(const OvPath &ovp, const OvPath &backup)
{
  unlink(backup.c_str());
  if (link(ovp.c_str(), backup.c_str()) == 0 || ov_copy_file(ovp, backup, true))
  {
    ov_log("File %s kept as %s", ovp.c_str(), backup.c_str());
    return true;
  }
  return false;
}

// Grows to the longest padding asked for on this thread and is then reused. Callers may only read
// it, since a byte written here would spoil later digests.
std::vector<uint8_t> &zero_buffer()
{
  thread_local std::vector<uint8_t> zeros;
  return zeros;
}
} // namespace

OvPath ovd_resume_path(const OvPath &ovp) { return with_suffix(ovp, ".resume"); }
OvPath ovd_update_path(const OvPath &ovp) { return with_suffix(ovp, ".update"); }

OvPath ovd_ovp_backup_path(const OvPath &ovp)
{
  // Appended rather than set: a dotted name keeps its tail (x.y.ovp gives
  // x.y_old.ovp, not x.ovp).
  return OvPath(ov_path_strip_extension(ovp.text()).text() + "_old.ovp");
}

// Shifts the generations by one: an existing x_old.ovp gets the Unix time appended to its name,
// x.ovp becomes x_old.ovp, and the new bytes go to x.ovp. A backup that cannot be made does not
// stop the save; only the final write decides the result.
bool ovd_save_new_ovp(const OvPath &path, const OvBytes &bytes)
{
  const OvPath backup = ovd_ovp_backup_path(path);
  if (ov_file_exists(path))
  {
    if (ov_file_exists(backup))
    {
      const OvPath rotated(backup.text() + "." + std::to_string((long long)time(nullptr)));
      if (ov_rename_file(backup, rotated, true))
        ov_log("File %s renamed to %s", backup.c_str(), rotated.c_str());
    }
    keep_as_backup(path, backup);
  }
  // The backup may be a hard link to this very file, so the write has to replace the file and not
  // write into it, or the backup would change as well.
  if (!ov_write_file_bytes(path, bytes))
    return false;
  ov_log("New .ovp saved to %s", path.c_str());
  return true;
}

// Deletes the time-stamped backups that ovd_save_new_ovp rotated away. The latest one, without a
// time in its name, is kept even if the mask should match it.
void ovd_remove_old_ovp_backups(const OvPath &ovp)
{
  const OvPath backup = ovd_ovp_backup_path(ovp);
  const OvPathSet found = ov_find_files(ov_path_parent(backup.text()), ov_path_file_name(backup.text()).text() + ".*", false);
  for (const OvPath &file : found)
    if (file != backup && ov_delete_file(file))
      ov_log("Removed obsolete %s", file.c_str());
}

// Null stands for a missing, an unreadable and an unparsable list alike; only the last is logged
// here. The caller owns the returned list.
OvdStrings *ovd_read_update_list(const OvPath &ovp)
{
  const OvPath path = ovd_update_path(ovp);
  OvBytes bytes;
  if (!ov_file_exists(path) || !ov_read_file(path, bytes))
    return nullptr;
  OvdStrings *names = ovd_parse_update_list(bytes);
  if (!names)
    ov_log("Couldn't parse update list %s", path.c_str());
  return names;
}

OvdStrings *ovd_parse_update_list(const OvBytes &bytes)
{
  OvBencode reader;
  if (!reader.parseBuffer(bytes))
    return nullptr;
  OvdStrings *names = new OvdStrings;
  for (const OvParserVal &item : reader.root.getList())
    names->items.push_back(item.getStr());
  return names;
}

// Writes a bencoded list, each name preceded by its length in bytes: "a/b.bin" and "c" become
// l7:a/b.bin1:ce. With no names nothing is written, and a list already on disk stays as it was.
bool ovd_write_update_list(const OvPath &ovp, const OvdStrings &names)
{
  if (names.items.empty())
    return true;
  std::string text = "l";
  for (const std::string &name : names.items)
    text.append(std::to_string(name.size())).append(":").append(name);
  text += 'e';
  return ov_write_file(ovd_update_path(ovp), text);
}

// True means that no list is left, so a missing file counts as success.
bool ovd_delete_update_list(const OvPath &ovp)
{
  const OvPath path = ovd_update_path(ovp);
  return !ov_file_exists(path) || ov_delete_file(path);
}

bool ovd_update_list_exists(const OvPath &ovp) { return ov_file_exists(ovd_update_path(ovp)); }

// Works for files and folders, as it only renames. moved_to is meaningful only when the result is
// true: after a failed rename it still holds the name that was tried.
bool ovd_move_to_obsolete_as(const OvPath &item, const OvPath &folder, OvPath &moved_to)
{
  const OvPath base = ov_path_join(folder, ".obsolete");
  if (!ov_folder_exists(base) && !ov_create_folders(base))
  {
    ov_log("Couldn't create folder %s", base.c_str());
    return false;
  }
  const std::string name = ov_path_file_name(item.text()).text();
  // Numbers are drawn at random and may repeat, so the limit bounds the draws, not the numbers
  // tried. In a nearly full folder the search can give up while a number is still free.
  for (int tries = 1;; ++tries)
  {
    if (tries > OBSOLETE_NUMBERS)
    {
      ov_log("Couldn't find unique obsolete number for %s after %d tries", item.c_str(), tries);
      return false;
    }
    moved_to = ov_path_join(base, name + "." + std::to_string(obsolete_number()));
    if (!ov_file_exists(moved_to) && !ov_folder_exists(moved_to))
      break;
  }
  if (rename(item.c_str(), moved_to.c_str()) != 0)
  {
    ov_log("Couldn't rename %s to %s", item.c_str(), moved_to.c_str());
    return false;
  }
  ov_log("%s renamed to %s", item.c_str(), moved_to.c_str());
  return true;
}

bool ovd_move_to_obsolete(const OvPath &item, const OvPath &folder)
{
  OvPath moved_to;
  return ovd_move_to_obsolete_as(item, folder, moved_to);
}

// False means either that the stop event was set or that some file could not be deleted; one
// failed deletion does not end the loop. Only files are deleted here.
bool ovd_clear_obsolete(const OvPath &folder, const OvEvent *stop)
{
  const OvPathSet files = ov_find_files(ov_path_join(folder, ".obsolete"), "*.*", true);
  if (stop && stop->isSet())
    return false;
  bool all = true;
  for (const OvPath &file : files)
  {
    if (ov_delete_file(file))
      ov_log("Obsolete %s removed", file.c_str());
    else
      all = false;
    if (stop && stop->isSet())
      return false;
  }
  return all;
}

// FAT keeps modification times in steps of two seconds, so an odd time cannot be stored exactly.
// An expected 1001 accepts 1000, 1001 and 1002, while an expected 1000 accepts only 1000.
bool ovd_file_times_match(int64_t expected, int64_t actual, bool fat)
{
  if (!fat || expected % 2 == 0)
    return expected == actual;
  return expected - actual == 1 || actual - expected == 1;
}

bool ovd_set_file_mtime(const OvPath &path, int64_t unix_time, bool fat)
{
  if (unix_time == 0)
  {
    ov_log("File %s time is 0, nothing to set", path.c_str());
    return false;
  }
  // A time that already matches leaves the file alone, which also spares ovd_own_file a full copy
  // of a hard-linked file.
  if (ovd_file_times_match(unix_time, ov_file_mtime(path), fat))
    return true;
  // The time belongs to the inode, so without a copy of its own the change would show under the
  // file's other names too.
  if (!ovd_own_file(path) || !ov_set_file_time(path, unix_time))
  {
    ov_log("Couldn't set time for file %s", path.c_str());
    return false;
  }
  ov_log("Set file %s time %lld", path.c_str(), (long long)unix_time);
  return true;
}

// A path that cannot be queried counts as not FAT, which makes later time comparisons exact.
bool ovd_is_fat_volume(const OvPath &path)
{
  struct statfs st;
  if (statfs(path.c_str(), &st) != 0)
    return false;
  return long(st.f_type) == MSDOS_MAGIC || long(st.f_type) == EXFAT_MAGIC;
}

// Only ever shortens. A file already short enough is left untouched, and so is a missing one,
// whose size is reported as negative; both return true.
bool ovd_truncate_file(const OvPath &path, int64_t size)
{
  const int64_t old_size = ov_file_size(path);
  if (old_size <= size)
    return true;
  if (!ovd_own_file(path) || truncate(path.c_str(), size) != 0)
  {
    ov_log("Couldn't truncate file %s to size %lld", path.c_str(), (long long)size);
    return false;
  }
  ov_log("Truncated file %s from %lld to %lld", path.c_str(), (long long)old_size, (long long)size);
  return true;
}

bool ovd_delete_file_logged(const OvPath &path, bool log)
{
  // A file that is already gone counts as removed, but is not logged.
  if (unlink(path.c_str()) != 0)
    return errno == ENOENT;
  if (log)
    ov_log("Removed file %s", path.c_str());
  return true;
}

// Makes sure a change to `path` reaches no other name. A missing file passes, as there is nothing
// to share; a symbolic link is refused; a regular file with several hard links is replaced by a
// copy. On failure errno tells the reason.
bool ovd_own_file(const OvPath &path)
{
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT;
  if (S_ISLNK(st.st_mode))
  {
    ov_log("File %s is a link and is not written through", path.c_str());
    // Set after the log call, which may itself change errno.
    errno = ELOOP;
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink < 2)
    return true;
  // The temporary file lies beside the original, so the final rename stays within one file system
  // and replaces the name in one step.
  std::string name = path.text() + ".XXXXXX";
  const int made = mkstemp(name.data());
  if (made >= 0)
    close(made);
  const OvPath copy(name);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // The order matters: writing the data changes the modification time, so the times are restored
  // after the copy. mkstemp creates the file with owner-only access, hence the chmod. The rename
  // comes last, so `path` names either the old file or the finished copy.
  if (made < 0 || !ovd_copy_file(path, copy, nullptr, false) || chmod(copy.c_str(), st.st_mode & 07777) != 0 ||
      utimensat(AT_FDCWD, copy.c_str(), times, 0) != 0 || rename(copy.c_str(), path.c_str()) != 0)
  {
    // Kept now because logging and unlink can overwrite errno before the caller sees it.
    const int error = errno;
    ov_log("Couldn't make a copy of its own of %s, which has %u names, error %d", path.c_str(), unsigned(st.st_nlink),
      error);
    if (made >= 0)
      unlink(copy.c_str());
    errno = error;
    return false;
  }
  ov_log("File %s had %u names and is a copy of its own now", path.c_str(), unsigned(st.st_nlink));
  return true;
}

// Copies the data only, not the mode or times. After a stop or an error during the copy, the
// target stays behind incomplete, which is why ovd_own_file unlinks its temporary file on failure.
bool ovd_copy_file(const OvPath &source, const OvPath &target, const OvEvent *stop, bool create_folders)
{
  const int64_t size = ov_file_size(source);
  if (size < 0)
  {
    ov_log("Couldn't copy %s, file doesn't exist", source.c_str());
    return false;
  }
  const OvPath parent = ov_path_parent(target.text());
  if (!parent.empty() && !ov_folder_exists(parent))
  {
    if (!create_folders)
    {
      ov_log("Couldn't copy %s, folder %s doesn't exist", source.c_str(), parent.c_str());
      return false;
    }
    if (!ensure_parent(target))
      return false;
  }
  // Last check before the target is opened and truncated; a stop seen here leaves an existing
  // target intact.
  if (stop && stop->isSet())
    return false;
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
  {
    ov_log("Couldn't open file %s for reading, error %d", source.c_str(), errno);
    return false;
  }
  // Truncating a target that is the source under another name would lose it.
  struct stat from, to;
  if (fstat(in, &from) == 0 && stat(target.c_str(), &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino)
  {
    ov_log("Couldn't copy %s onto itself (%s)", source.c_str(), target.c_str());
    close(in);
    return false;
  }
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0)
  {
    ov_log("Couldn't open file %s for writing, error %d", target.c_str(), errno);
    close(in);
    return false;
  }
  std::vector<uint8_t> chunk(COPY_CHUNK);
  bool ok = true;
  // Copies the size measured at the start: 2.5 MiB go as 1, 1 and 0.5 MiB. A short read, as from a
  // file that shrank meanwhile, fails the copy.
  for (int64_t done = 0; ok && done < size;)
  {
    if (stop && stop->isSet())
    {
      ov_log("Copying of %s terminated", target.c_str());
      ok = false;
      break;
    }
    const size_t want = size_t(std::min<int64_t>(int64_t(COPY_CHUNK), size - done));
    const ssize_t got = pread(in, chunk.data(), want, done);
    ok = got == ssize_t(want) && write_all(out, chunk.data(), want);
    done += int64_t(want);
  }
  // Flushed, as the copy may be all that is left of the file.
  ok = fdatasync(out) == 0 && ok;
  close(out);
  close(in);
  return ok;
}

// `folder` wins when both hold the file. The result need not exist: if neither has it, the path in
// `second` is returned and in_second is still true, so callers check for the file themselves.
OvPath ovd_resolve_file(const OvPath &folder, const OvPath &second, const OvPath &name, bool *in_second)
{
  if (in_second)
    *in_second = false;
  OvPath path = ov_path_join(folder, name.text());
  if (!second.empty() && !ov_file_exists(path))
  {
    path = ov_path_join(second, name.text());
    if (in_second)
      *in_second = true;
  }
  return path;
}

bool ovd_path_matches_any(const OvPath &path, const std::set<std::string> &masks)
{
  for (const std::string &mask : masks)
  {
    const OvPath pattern(mask);
    if (path.matchesPattern(pattern) || path.fileNameMatches(pattern))
      return true;
  }
  return false;
}

// A missing source is a success with nothing to do. `moved` is written only after a real move, so
// the caller must initialise it.
bool ovd_ovp_cache_push(const OvPath &folder, const OvPath &cache, const OvPath &name, bool *moved)
{
  const OvPath source = ov_path_join(folder, name.text());
  const OvPath target = ov_path_join(cache, name.text());
  if (!ov_file_exists(source))
    return true;
  // Read before the move, so that the same time can be set on the cached file afterwards.
  const int64_t mtime = ov_file_mtime(source);
  if (ov_file_exists(target) && !ov_delete_file(target))
    return false;
  if (!ov_rename_file(source, target, true))
    return false;
  if (moved)
    *moved = true;
  ov_set_file_time(target, mtime);
  ov_log(".ovp cache push %s to %s", source.c_str(), target.c_str());
  return true;
}

// The reverse of ovd_ovp_cache_push, except that the time comes from the caller; zero or less
// leaves it alone. Failing to set the time does not change the result.
bool ovd_ovp_cache_pop(const OvPath &folder, const OvPath &cache, const OvPath &name, int64_t unix_time, bool fat)
{
  const OvPath source = ov_path_join(cache, name.text());
  const OvPath target = ov_path_join(folder, name.text());
  // Nothing cached is a success, even when the target is missing too; a target already in place
  // only gets its time corrected.
  if (!ov_file_exists(source))
  {
    if (ov_file_exists(target) && unix_time > 0 && !ovd_file_times_match(unix_time, ov_file_mtime(target), fat))
      ovd_set_file_mtime(target, unix_time, fat);
    return true;
  }
  if (ov_file_exists(target) && !ov_delete_file(target))
    return false;
  if (!ov_rename_file(source, target, true))
    return false;
  ov_log(".ovp cache pop %s to %s", source.c_str(), target.c_str());
  if (unix_time > 0)
    ovd_set_file_mtime(target, unix_time, fat);
  return true;
}

std::string ovd_sha1_hex(const uint8_t *data, size_t length) { return ov_sha1_hex(data, length); }

// An empty string means the file could not be read in full.
std::string ovd_file_sha1_hex(const OvPath &path)
{
  const int64_t size = ov_file_size(path);
  if (size < 0)
    return std::string();
  OvdFileReader reader;
  reader.setBlockSize(COPY_CHUNK);
  // The reader refuses position 0 of an empty file, so such a file is not opened and gets the
  // digest of no bytes.
  if (size > 0 && !reader.open(path, size, 0))
    return std::string();
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  bool ok = true;
  for (int64_t done = 0; ok && done < size;)
  {
    const int64_t chunk = std::min<int64_t>(int64_t(COPY_CHUNK), size - done);
    const uint8_t *data = reader.read(done, chunk);
    ok = data != nullptr;
    if (ok)
      EVP_DigestUpdate(ctx, data, size_t(chunk));
    done += chunk;
  }
  uint8_t digest[20];
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);
  return ok ? ov_hex_lower(digest, sizeof(digest)) : std::string();
}

// Hashes the data as if zeros followed up to `total`: 10 bytes with a total of 16 are followed by
// 6 zeros. The 20 raw digest bytes replace the contents of `out`.
void ovd_sha1_zero_padded(const uint8_t *data, size_t length, size_t total, OvBytes &out)
{
  std::vector<uint8_t> &zeros = zero_buffer();
  // Guards the unsigned subtraction: a total below the length would wrap to a huge tail, and
  // instead adds no padding.
  const size_t tail = total > length ? total - length : 0;
  if (zeros.size() < tail)
    zeros.resize(tail);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  out.resize(20);
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, data, length);
  EVP_DigestUpdate(ctx, zeros.data(), tail);
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  EVP_MD_CTX_free(ctx);
}

// The prefix is matched without regard to case: "PACK_hd" gives "hd". Empty means the tag names no
// pack, which includes a bare "pack_".
std::string ovd_pack_name(const std::string &tag)
{
  return tag.size() > 5 && strncasecmp(tag.c_str(), "pack_", 5) == 0 ? tag.substr(5) : std::string();
}

// Writes the prefix in lower case, so "PACK_hd" taken apart and rebuilt becomes "pack_hd".
std::string ovd_pack_tag(const std::string &pack) { return "pack_" + pack; }
