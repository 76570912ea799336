// The download engine's file toolbox: the names of the files kept beside a
// package description, the pending-update list, file times with FAT's
// two-second steps, truncation, copies, the moves between a game folder and
// the description's contents cache, digests and pack names. Storing a new
// description and retiring files are public (<ovload/ovd_ovpFile.h>,
// <ovload/ovd_obsolete.h>).
// Every function runs on the caller's thread and logs each failure in one
// line; nothing keeps state but the zero buffer of the padded digest.
#pragma once

#include <ovload/ovd_interfaces.h>

#include <ov_file.h>
#include <ov_threads.h>

#include <set>
#include <stdint.h>
#include <string>

// Beside a description at P: P.resume, P.update, and the backup P without
// its extension followed by "_old.ovp".
OvPath ovd_resume_path(const OvPath &ovp);
OvPath ovd_update_path(const OvPath &ovp);
OvPath ovd_ovp_backup_path(const OvPath &ovp);

// Deletes the rotated backups, keeping the backup itself.
void ovd_remove_old_ovp_backups(const OvPath &ovp);

// The names of "<ovp>.update": a new list the caller releases, or null when
// the file is missing (no update is under way, nothing logged), cannot be
// read or is not bencode (one line). A root that is not a list gives an
// empty list.
OvdStrings *ovd_read_update_list(const OvPath &ovp);
// The same over the bytes of such a file; null when they are not bencode.
OvdStrings *ovd_parse_update_list(const OvBytes &bytes);
// An empty list writes nothing and succeeds.
bool ovd_write_update_list(const OvPath &ovp, const OvdStrings &names);
bool ovd_delete_update_list(const OvPath &ovp);
bool ovd_update_list_exists(const OvPath &ovp);

// Equal times; with `fat` and an odd expected time, exactly one second off.
bool ovd_file_times_match(int64_t expected, int64_t actual, bool fat);
// False for time 0 ("File %s time is 0, nothing to set") and on failure.
bool ovd_set_file_mtime(const OvPath &path, int64_t unix_time, bool fat);
// The path's file system is FAT32 or exFAT (statfs magic).
bool ovd_is_fat_volume(const OvPath &path);
// Cuts a longer file to `size`; a file not longer is left alone.
bool ovd_truncate_file(const OvPath &path, int64_t size);
// True also when the file is already gone.
bool ovd_delete_file_logged(const OvPath &path, bool log);
// Before a file of the game changes (bytes, size, time or mode): a file with
// other names (hard links) is replaced by a copy under this name alone, with
// its bytes, mode and time, so that no other name changes with it. True
// when the file is one of its own now or is missing; false, logged, for a
// symbolic link, which is never written through, and when the copy fails
// (errno tells why).
bool ovd_own_file(const OvPath &path);
// Copies in 1 MiB chunks, flushed; the stop event (may be null) ends it.
bool ovd_copy_file(const OvPath &source, const OvPath &target, const OvEvent *stop, bool create_folders);
// `folder`/name, or `second`/name when `second` is set and the first is
// missing (then *in_second is set).
OvPath ovd_resolve_file(const OvPath &folder, const OvPath &second, const OvPath &name, bool *in_second);
// Some mask matches the whole path or its file name.
bool ovd_path_matches_any(const OvPath &path, const std::set<std::string> &masks);

// Between a game folder and the description's contents cache.
bool ovd_ovp_cache_push(const OvPath &folder, const OvPath &cache, const OvPath &name, bool *moved);
bool ovd_ovp_cache_pop(const OvPath &folder, const OvPath &cache, const OvPath &name, int64_t unix_time, bool fat);

// The SHA-1 of the bytes, or of a whole file (empty when it cannot be
// read), as 40 lower-case hex digits.
std::string ovd_sha1_hex(const uint8_t *data, size_t length);
std::string ovd_file_sha1_hex(const OvPath &path);
// SHA-1 of the data followed by zero bytes up to `total`. Any thread.
void ovd_sha1_zero_padded(const uint8_t *data, size_t length, size_t total, OvBytes &out);
// The text after a "pack_" prefix (any case) of a longer tag, else empty.
std::string ovd_pack_name(const std::string &tag);
std::string ovd_pack_tag(const std::string &pack);
