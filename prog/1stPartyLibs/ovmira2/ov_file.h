// The file-system and operating-system layer of the online library and the
// download engine: whole-file reads and writes, folders with all parents,
// copy, rename and delete with their log lines, the directory search, sizes
// and times, free space, the write-access check, the user's folders, the
// executable's own path and the machine identifier. Every path is an OvPath;
// failures come back as false, an empty path or a sentinel, with the log
// lines named below ("error %d" carries errno). Any thread; no locks.
//
// Whole-file writes and copies never leave a truncated target: the bytes go
// to a temporary file beside it, are flushed to disk and renamed over it.
#pragma once

#include "ov_path.h"

#include <set>
#include <stdint.h>
#include <string>

typedef std::set<OvPath> OvPathSet;
// Patterns matched against whole paths (OvPath::matchesPatternString).
typedef std::set<std::string> OvPatternList;

// Attribute bits of directory entries, in the values the search masks of the
// callers are written with.
enum : uint32_t
{
  OV_ATTR_READONLY = 0x1,
  OV_ATTR_HIDDEN = 0x2,
  OV_ATTR_DIRECTORY = 0x10,
  OV_ATTR_NORMAL = 0x80,
  // A symbolic link: reported, never followed or descended into.
  OV_ATTR_REPARSE_POINT = 0x400,
};

// Folder kinds of ov_special_folder.
enum : int
{
  OV_CSIDL_APPDATA = 0x1a,        // $XDG_CONFIG_HOME, else ~/.config
  OV_CSIDL_LOCAL_APPDATA = 0x1c,  // $XDG_DATA_HOME, else ~/.local/share
  OV_CSIDL_COMMON_APPDATA = 0x23, // ov_set_common_appdata_folder
};

bool ov_file_exists(const OvPath &path);
// The path itself is a symbolic link (to anything, or to nothing).
bool ov_is_link(const OvPath &path);
bool ov_folder_exists(const OvPath &path);
// "Couldn't create folder %s, error %d"; errno tells why.
bool ov_create_folder(const OvPath &path);
// Every missing level from the top down; fails with the line (and errno) of
// the level that could not be made. Levels made before a failure stay.
bool ov_create_folders(const OvPath &path);
// Replaces the target; the target's folder is made when `create_folders`.
bool ov_copy_file(const OvPath &source, const OvPath &target, bool create_folders);
// Atomically replaces an existing target. "Couldn't rename %s to %s, error %d".
bool ov_rename_file(const OvPath &source, const OvPath &target, bool create_folders);
// "Couldn't delete file %s, error %d" / "Couldn't delete folder %s, error %d".
bool ov_delete_file(const OvPath &path);
bool ov_delete_folder(const OvPath &path);
// Every file, link and sub-folder (a link is removed, never what it leads
// to), then the folder unless `keep_folder`. False when anything stayed.
bool ov_delete_tree(const OvPath &folder, bool keep_folder);
// `bytes` becomes the whole file. Files of 4 GiB and more are refused.
bool ov_read_file(const OvPath &path, OvBytes &bytes);
bool ov_write_file(const OvPath &path, const std::string &data);
bool ov_write_file_bytes(const OvPath &path, const OvBytes &data);
// Makes an empty file, or empties one, in place: a marker, whose being there
// is all it says, needs no copy beside it that a kill could leave behind.
bool ov_create_empty_file(const OvPath &path);
// -1 when missing.
int64_t ov_file_size(const OvPath &path);
// Last-write time in Unix seconds; 0 when missing.
int64_t ov_file_mtime(const OvPath &path);
// Access and modification times (the file system keeps no creation time).
bool ov_set_file_time(const OvPath &path, int64_t unix_seconds);
// Bytes free for an unprivileged user on the path's file system; 0 on failure.
uint64_t ov_disk_free_space(const OvPath &path);
// Whether this process, with its effective ids, may write into the path.
bool ov_has_access(const OvPath &path);
bool ov_set_current_folder(const OvPath &path);
// "." when the current folder cannot be read.
OvPath ov_current_folder();
// A folder that cannot be listed counts as empty.
bool ov_folder_is_empty(const OvPath &folder);

// Adds to `results` the entries of `folder` whose names match `pattern`
// ("*.*" is every name; the pattern may name a sub-folder before its last
// '/') and whose attributes share a bit with `include_mask` and none with
// `exclude_mask`, skipping paths that match one of `exclusions`. When
// `recursive`, sub-folders whose names match the pattern are searched first,
// depth first, each once per `visited` set (null: one for this call);
// "Folder %s was already visited during search" for a repeat. Links are
// never descended into.
void ov_find(OvPathSet &results, const OvPath &folder, const std::string &pattern, const OvPatternList &exclusions,
  uint32_t include_mask, uint32_t exclude_mask, bool recursive, OvPathSet *visited);
OvPathSet ov_find_folders(const OvPath &folder, const std::string &pattern, bool recursive);
OvPathSet ov_find_files(const OvPath &folder, const std::string &pattern, bool recursive);

// An empty path for a kind without a folder here.
OvPath ov_special_folder(int csidl);
// The user's state folder: $XDG_STATE_HOME, else ~/.local/state; empty
// without either.
OvPath ov_user_state_folder();
// The machine-wide application-data folder of this installation.
void ov_set_common_appdata_folder(const OvPath &folder);
// $TMPDIR, else "/tmp".
OvPath ov_temp_folder();
OvPath ov_temp_file_name(const std::string &name);
// Creates a new empty file of a unique name in the temporary folder and
// answers its path (the caller owns the file); an empty path on failure,
// with "Couldn't create temporary file %s, error %d".
OvPath ov_temp_random_path();
OvPath ov_exe_path();
OvPath ov_exe_folder();
// The real path of a full path (links resolved). "Path %s isn't full";
// "Couldn't resolve path %s, error %d".
OvPath ov_device_path(const OvPath &path);

// "win_" and the value: the System ID file's text when its path is set and it
// has any byte, else the lower-case hex HMAC-SHA-256 of the machine id
// (never the raw id), else nothing. Read once and remembered until one of
// the three calls below changes its source; any thread.
std::string ov_machine_id();
// The file the machine id is read from: the first that holds one of
// "/etc/machine-id" and "/var/lib/dbus/machine-id" (or of the file named by
// ov_set_machine_id_file), else "Brannoc/machine-id" in the user's data
// folder, made once with a random id (owner-only); empty without a data
// folder.
OvPath ov_machine_id_source();
// The HMAC key of the machine id (empty by default), and one file that holds
// the id in place of the system's two.
void ov_set_machine_id_key(const std::string &key);
void ov_set_machine_id_file(const OvPath &path);
// Reads the System ID file or, when it is missing or unreadable, writes a
// new random one (readable by the owner only); then ov_machine_id uses it.
// "Couldn't generate random System ID".
bool ov_system_id_load_or_create(const OvPath &path);

// Returns 0.
int ov_sleep(unsigned ms);
