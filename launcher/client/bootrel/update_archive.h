// Reading an update archive: a zip with the launcher's files under their
// paths relative to the launcher folder, and two entries of its own at its
// root, never extracted: "package.blk", the manifest (DataBlock text), and
// ".delete", a list of names and patterns to remove after the update.
//
// Every other entry is extracted into the unpack folder with its mode
// (0755 for those the manifest lists as executables) and flushed to disk,
// and compared with the installed file: the deployment then only has to
// rename. The archive is outside input even when signed: an entry name
// must be a plain relative path (relativePath.h) or it is passed over; a
// link entry, two names that differ only in letter case, a link on the way
// into the launcher folder and an archive beyond the size limits fail the
// whole unpack. Nothing is written outside the unpack folder.
//
// The job's thread; one line per step and per failure.
#pragma once

#include <ov_path.h>

#include <set>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>
#include <zip.h>

namespace bootrel
{
// Limits against archives that would fill the disk: entries, and the sum
// of the sizes they declare (an entry that inflates beyond its declared
// size fails its check).
constexpr uint64_t MAX_UPDATE_ENTRIES = 200000;
constexpr uint64_t MAX_UPDATE_BYTES = uint64_t(4) << 30;
struct UnpackLimits
{
  uint64_t entries = MAX_UPDATE_ENTRIES;
  uint64_t bytes = MAX_UPDATE_BYTES;
};
// Copies and comparisons go through buffers of this size.
constexpr size_t UNPACK_PIECE = 1 << 20;

// One extracted entry.
struct UnpackedFile
{
  std::string name; // relative to the launcher folder
  mode_t mode = 0644;
  bool isNew = false;     // no file of that name was installed
  bool unchanged = false; // the installed file has the entry's bytes and mode
};

struct UpdateArchive
{
  std::vector<UnpackedFile> files;
  bool hasManifest = false;
  std::string manifest;               // the text of "package.blk"
  std::vector<std::string> deleteLines; // the lines of ".delete", trimmed, empty ones left out
};

// The manifest's list blocks: every string parameter of the block, whatever
// its name; parameters of other types are logged (naming the block and the
// index) and left out.
std::vector<std::string> manifest_list(const char *manifest_text, size_t length, const char *block);

// Reads the archive and extracts it into `unpack_folder` (which must exist
// and be empty), comparing with `launcher_folder`. False with the failure
// logged.
bool unpack_update_archive(const OvPath &archive_path, const OvPath &launcher_folder, const OvPath &unpack_folder,
  UpdateArchive &out, const UnpackLimits &limits = UnpackLimits());

// The mode an entry is extracted with: its Unix permission bits when the
// archive was made on Unix, else 0644; executables get the execute bits of
// their read bits. Special bits never.
mode_t entry_mode(zip_t *archive, zip_uint64_t index, bool executable);
// True for an entry made on Unix as a symbolic link.
bool entry_is_link(zip_t *archive, zip_uint64_t index);
// Writes the open entry into a new file at `path` with `mode`, flushed;
// false with one log line. Reads and writes `size` bytes, and then reads
// on to the entry's end, so that its checksum is checked and data beyond
// the declared size fails it.
bool write_entry_file(zip_file_t *entry, const char *entry_name, const OvPath &path, zip_uint64_t size, mode_t mode);
} // namespace bootrel
