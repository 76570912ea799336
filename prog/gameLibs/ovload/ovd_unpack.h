// Files of zip packs: writing one archive entry into the game folder, and
// the CRC-32 of an installed file, with which the fast check compares an
// unpacked file with its archive entry.
#pragma once

#include <ov_path.h>
#include <ov_threads.h>

#include <stdint.h>
#include <zip.h>

// The standard zlib CRC-32 of the whole file; 0 when it cannot be read to
// its end. Any thread.
uint32_t ovd_file_crc32(const OvPath &path);

// Where an archive entry unpacks to: `folder` joined with the entry's name.
// Empty, with one log line, for a directory entry, a symbolic link or a name
// that could leave the folder ("../", absolute, "\", ":").
OvPath ovd_zip_entry_target(zip_t *archive, zip_uint64_t index, const OvPath &folder);

// Writes the open entry to `target` (its folders made when missing). When
// the target already has the entry's size it is compared chunk by chunk and
// rewritten only from the first chunk that differs; a longer target is cut
// to the entry's size. Then the file gets `mtime` (none when 0). False when
// a read, write or the stop event ends it; the target may then be partly
// rewritten and keeps its old time. The action's thread.
bool ovd_unpack_entry(zip_file_t *entry, const OvPath &target, int64_t size, int64_t mtime, bool executable,
  bool fat_volume, const OvEvent &stop);
