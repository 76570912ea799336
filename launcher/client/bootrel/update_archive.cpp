/*
 * Checks an update zip and extracts the files that differ from the installed ones.
 * unpack_update_archive goes over the entries twice: the first pass adds up the declared sizes and
 * reads the manifest, the second checks each name, compares and writes. The manifest must be known
 * before the second pass, because its lists decide which entries are skipped and which become
 * executable, wherever it lies in the zip. Manifest names and entry names are cleaned and folded
 * to lower case the same way, so that they can be matched. Archive, entries and descriptors belong
 * to small owners that close them on early returns.
 */
#include "update_archive.h"

#include <relativePath.h>

#include <ioSys/kvl_dataBlock.h>
#include <ov_file.h>
#include <ov_text.h>
#include <osApiWrappers/kvl_fdWrite.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>

namespace bootrel
{
namespace
{
// The manifest and the removal list are read whole into memory.
constexpr zip_uint64_t MAX_LIST_ENTRY_BYTES = 4 << 20;

struct ZipCloser
{
  // Discarding closes the archive without writing anything back to it.
  void operator()(zip_t *z) const { zip_discard(z); }
};
struct EntryCloser
{
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};
using ZipEntry = std::unique_ptr<zip_file_t, EntryCloser>;

// Owns one descriptor, with -1 for none. It must not be copied, or both copies would close the
// same descriptor.
struct Fd
{
  int fd = -1;
  ~Fd()
  {
    if (fd >= 0)
      close(fd);
  }
};

bool readWholeEntry(zip_t *archive, zip_uint64_t index, const char *name, zip_uint64_t size, std::string &out)
{
  // Tested before the allocation below, so that a huge declared size costs no memory. Exactly
  // 4194304 bytes still pass.
  if (size > MAX_LIST_ENTRY_BYTES)
  {
    logdbg("Couldn't read %s from .zip due to: larger than %u bytes", name, unsigned(MAX_LIST_ENTRY_BYTES));
    return false;
  }
  ZipEntry entry(zip_fopen_index(archive, index, 0));
  if (!entry)
  {
    logdbg("Couldn't open %s in .zip due to: %s", name, zip_strerror(archive));
    return false;
  }
  out.assign(size_t(size), '\0');
  // Fewer bytes than declared count as a failure, just like a read error.
  if (zip_fread(entry.get(), out.data(), size) != zip_int64_t(size))
  {
    logdbg("Couldn't read %s from .zip due to: %s", name, zip_file_strerror(entry.get()));
    return false;
  }
  return true;
}

std::vector<std::string> splitDeleteList(const std::string &text)
{
  std::vector<std::string> lines;
  for (const std::string &line : ov_split(text, '\n'))
  {
    const std::string trimmed = ov_trim(line);
    if (!trimmed.empty())
      lines.push_back(trimmed);
  }
  return lines;
}

// Changes only the bytes A to Z, whatever the locale: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'.
// Bytes of multi-byte characters stay as they are.
std::string asciiLower(const std::string &text)
{
  std::string lower = text;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return lower;
}

// Success does not mean that every field is filled; check st.valid before using the name or size.
bool statEntry(zip_t *archive, zip_uint64_t index, zip_stat_t &st)
{
  zip_stat_init(&st);
  return zip_stat_index(archive, index, 0, &st) == 0;
}

// The names the manifest lists, folded for comparisons without case.
std::set<std::string> foldedList(const UpdateArchive &a, const char *block)
{
  std::set<std::string> folded;
  for (const std::string &value : manifest_list(a.manifest.data(), a.manifest.size(), block))
  {
    // Cleaned like the entry names, as the two would not match otherwise. A value that is no plain
    // relative path is dropped.
    std::string clean;
    if (clean_relative_path(value, clean) == RelativePathError::None)
      folded.insert(asciiLower(clean));
  }
  return folded;
}

// The installed file has the entry's bytes and mode.
bool sameAsInstalled(zip_t *archive, zip_uint64_t index, const struct stat &installed, const OvPath &target,
  zip_uint64_t size, mode_t mode, std::vector<uint8_t> &mine, std::vector<uint8_t> &theirs)
{
  // The cheap tests come first. `installed` comes from lstat, so a link is not a regular file and
  // counts as different; so does a file with equal bytes but mode 0644 where 0755 is wanted.
  if (!S_ISREG(installed.st_mode) || uint64_t(installed.st_size) != size || (installed.st_mode & 07777) != mode)
    return false;
  Fd file;
  file.fd = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ZipEntry entry(zip_fopen_index(archive, index, 0));
  if (file.fd < 0 || !entry)
    return false;
  for (zip_uint64_t done = 0; done < size;)
  {
    // With 1 MiB pieces, an entry of 2.5 MiB is compared in steps of 1, 1 and 0.5 MiB; both
    // buffers must hold a full piece. A failed read counts as a difference, so the entry is then
    // extracted, and a fault in the archive shows up there.
    const size_t piece = size - done < UNPACK_PIECE ? size_t(size - done) : UNPACK_PIECE;
    if (zip_fread(entry.get(), mine.data(), piece) != zip_int64_t(piece) || pread(file.fd, theirs.data(), piece, off_t(done)) != ssize_t(piece) ||
        memcmp(mine.data(), theirs.data(), piece) != 0)
      return false;
    done += piece;
  }
  return true;
}

// Compares the whole path, so "PACKAGE.BLK" matches "package.blk" but "a/package.blk" does not.
bool isRootName(const std::string &clean, const char *name) { return strcasecmp(clean.c_str(), name) == 0; }
} // namespace

// Missing text, text that doesn't parse and an absent block all give an empty list, so callers
// can't tell them apart.
std::vector<std::string> manifest_list(const char *manifest_text, size_t length, const char *block)
{
  std::vector<std::string> values;
  DataBlock blk;
  if (!manifest_text || !blk.loadText(manifest_text, int(length), "package.blk"))
    return values;
  const int id = blk.getNameId(block);
  const DataBlock *list = id < 0 ? nullptr : blk.getBlockByNameIdConst(id);
  if (!list)
    return values;
  for (uint32_t i = 0; i < list->paramCount(); i++)
  {
    if (list->getParamType(i) != DataBlock::TYPE_STRING)
    {
      logwarn("package.blk: parameter %d of block %s is not a string, skipped", int(i), block);
      continue;
    }
    values.emplace_back(list->getStrAt(i));
  }
  return values;
}

mode_t entry_mode(zip_t *archive, zip_uint64_t index, bool executable)
{
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  mode_t mode = 0644;
  // Zip entries made on Unix keep the file mode in the upper 16 bits of the attributes. Permission
  // bits of zero are taken as not set and leave 0644.
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
      ((attributes >> 16) & 0777) != 0)
    mode = mode_t((attributes >> 16) & 0777);
  // The self-updater must read what it installed when it compares next time.
  mode |= 0400;
  // Shifting the read bits right by two lands on the execute bits: 0644 gives 0444 >> 2 = 0111,
  // thus 0755, while 0600 becomes 0700.
  if (executable)
    mode |= (mode & 0444) >> 2;
  return mode;
}

bool entry_is_link(zip_t *archive, zip_uint64_t index)
{
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // The whole upper half is needed here, because the file type lies above the permission bits that
  // entry_mode keeps.
  return zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
         system == ZIP_OPSYS_UNIX && S_ISLNK(mode_t(attributes >> 16));
}

// On failure a partly written file can stay at `path`; cleanUnpackFolder removes it in the next
// run.
bool write_entry_file(zip_file_t *entry, const char *entry_name, const OvPath &path, zip_uint64_t size, mode_t mode)
{
  Fd out;
  // Created for the owner only; the final mode is set once the content is complete, by fchmod,
  // which the umask does not affect.
  out.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0)
  {
    logdbg("Couldn't open %s for writing, error %d", path.c_str(), errno);
    return false;
  }
  std::vector<uint8_t> piece(size < UNPACK_PIECE ? size_t(size) : UNPACK_PIECE);
  for (zip_uint64_t done = 0; done < size;)
  {
    const size_t want = size - done < UNPACK_PIECE ? size_t(size - done) : UNPACK_PIECE;
    if (zip_fread(entry, piece.data(), want) != zip_int64_t(want))
    {
      logdbg("Couldn't read %s from due to: %s", entry_name, zip_file_strerror(entry));
      return false;
    }
    if (!write_all(out.fd, piece.data(), want))
    {
      logdbg("Couldn't write %s, error %d", path.c_str(), errno);
      return false;
    }
    done += want;
  }
  uint8_t beyond;
  // 0 means the entry ended where declared and its checksum held, 1 means more data follows, and a
  // negative value is a read or checksum error.
  const zip_int64_t more = zip_fread(entry, &beyond, 1);
  if (more != 0)
  {
    logdbg("Couldn't read %s from due to: %s", entry_name, more > 0 ? "data beyond its size" : zip_file_strerror(entry));
    return false;
  }
  // The mode is set before the flush, so that fsync covers it along with the content, and deploy
  // has only to rename.
  if (fchmod(out.fd, mode) != 0 || fsync(out.fd) != 0)
  {
    logdbg("Couldn't write %s, error %d", path.c_str(), errno);
    return false;
  }
  return true;
}

// After a false result `out` and the unpack folder may be half filled, so neither should be used.
bool unpack_update_archive(const OvPath &archive_path, const OvPath &launcher_folder, const OvPath &unpack_folder,
  UpdateArchive &out, const UnpackLimits &limits)
{
  logdbg("Opening %s...", archive_path.c_str());
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error));
  if (!archive)
  {
    logdbg("Couldn't open %s, error code %d", archive_path.c_str(), error);
    return false;
  }
  zip_t *z = archive.get();
  const zip_int64_t count = zip_get_num_entries(z, 0);
  logdbg("Unpacking %lld files...", (long long)count);
  // The sign is tested before the cast, which would turn -1 into a huge count.
  if (count < 0 || uint64_t(count) > limits.entries)
  {
    logdbg("%s holds more than %lld entries", archive_path.c_str(), (long long)limits.entries);
    return false;
  }
  out = UpdateArchive();
  uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    if (!statEntry(z, zip_uint64_t(i), st))
    {
      logdbg("Couldn't read %s due to: %s", archive_path.c_str(), zip_strerror(z));
      return false;
    }
    if (st.valid & ZIP_STAT_SIZE)
      declared += st.size;
    // Checked after each entry, so the pass stops at the first one over the limit; a sum equal to
    // the limit passes. An entry without a known size adds nothing here and is skipped in the
    // second pass.
    if (declared > limits.bytes)
    {
      logdbg("%s unpacks to more than %llu bytes", archive_path.c_str(), (unsigned long long)limits.bytes);
      return false;
    }
    if (!out.hasManifest && (st.valid & ZIP_STAT_NAME) && (st.valid & ZIP_STAT_SIZE) && strcmp(st.name, "package.blk") == 0)
      out.hasManifest = readWholeEntry(z, zip_uint64_t(i), st.name, st.size, out.manifest);
  }
  const std::set<std::string> onlyIfNotExist = foldedList(out, "only_if_not_exist");
  std::set<std::string> executables = foldedList(out, "executables");
  executables.merge(foldedList(out, "optional_executables"));

  std::vector<uint8_t> mine(UNPACK_PIECE), theirs(UNPACK_PIECE);
  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < count; i++)
  {
    zip_stat_t st;
    if (!statEntry(z, zip_uint64_t(i), st))
    {
      logdbg("Couldn't read %s due to: %s", archive_path.c_str(), zip_strerror(z));
      return false;
    }
    // Folder entries have no data and drop out here, as do empty files; folders are created from
    // the paths of the files in them.
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || st.size == 0)
      continue;
    // This comes before the name check, which only skips: a link with a bad name must still fail
    // the unpack.
    if (entry_is_link(z, zip_uint64_t(i)))
    {
      logdbg("Couldn't unpack %s: an update holds no links", st.name);
      return false;
    }
    std::string name;
    const RelativePathError bad = clean_relative_path(st.name, name);
    if (bad != RelativePathError::None)
    {
      logdbg("Skipped %s: its name is %s", st.name, relative_path_error_text(bad));
      continue;
    }
    // "Data/A.txt" and "data/a.txt" both fold to "data/a.txt", so the second insert fails. It runs
    // before the two root names are handled, so a repeated "package.blk" is refused too.
    if (!seen.insert(asciiLower(name)).second)
    {
      logdbg("Couldn't unpack %s: another entry has the same name but for letter case", name.c_str());
      return false;
    }
    if (isRootName(name, "package.blk"))
      continue;
    if (isRootName(name, ".delete"))
    {
      std::string text;
      if (readWholeEntry(z, zip_uint64_t(i), st.name, st.size, text))
        out.deleteLines = splitDeleteList(text);
      continue;
    }
    if (!path_has_no_links(launcher_folder, name, false))
    {
      logdbg("Couldn't unpack %s: a folder on its way is a link", name.c_str());
      return false;
    }
    const OvPath target(launcher_folder, name), copy(unpack_folder, name);
    struct stat installed;
    // lstat looks at the name itself, so even a link that leads nowhere counts as installed.
    const bool exists = lstat(target.c_str(), &installed) == 0;
    // Skipped whatever its content, and left out of out.files, so deploy does not touch the
    // installed file.
    if (exists && onlyIfNotExist.count(asciiLower(name)))
    {
      logdbg("Skipped %s due to %s already exists", name.c_str(), target.c_str());
      continue;
    }
    // A file can't be renamed over a folder. Found here, it fails the update before the launcher
    // is asked to quit.
    if (exists && S_ISDIR(installed.st_mode))
    {
      logdbg("Couldn't unpack %s: a folder of that name is installed", name.c_str());
      return false;
    }
    UnpackedFile file;
    file.name = name;
    file.isNew = !exists;
    // The mode must be known before the comparison, which takes it into account.
    file.mode = entry_mode(z, zip_uint64_t(i), executables.count(asciiLower(name)) > 0);
    logdbg("%lld / %lld %s to %s", (long long)(i + 1), (long long)count, name.c_str(), copy.c_str());
    file.unchanged = exists && sameAsInstalled(z, zip_uint64_t(i), installed, target, st.size, file.mode, mine, theirs);
    // An unchanged file is still listed in out.files, but has no copy in the unpack folder, so
    // deploy must not try to rename it.
    if (!file.unchanged)
    {
      const OvPath parent = ov_path_parent(copy.text());
      ZipEntry entry(zip_fopen_index(z, zip_uint64_t(i), 0));
      if (!entry)
      {
        logdbg("Couldn't open %s due to: %s", name.c_str(), zip_strerror(z));
        return false;
      }
      if (!ov_folder_exists(parent) && !ov_create_folders(parent))
      {
        logdbg("Couldn't create folder %s", parent.c_str());
        return false;
      }
      if (!write_entry_file(entry.get(), name.c_str(), copy, st.size, file.mode))
      {
        logdbg("Couldn't unpack to %s", copy.c_str());
        return false;
      }
      logdbg("%s unpacked to %s", name.c_str(), copy.c_str());
    }
    logdbg("%s %s", name.c_str(), file.unchanged ? "already same" : "must be updated");
    out.files.push_back(file);
  }
  return true;
}
} // namespace bootrel
