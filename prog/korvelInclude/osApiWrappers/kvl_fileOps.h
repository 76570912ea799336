// File and folder operations by name. Relative names are tried under every
// base path (kvl_basePath.h); existence and status also see mounted arkfs
// images. No function logs; failures are false, null or -1. Any thread.
#pragma once

#include <osApiWrappers/kvl_files.h>

bool file_exists(const char *name);
bool dir_exists(const char *name);
// 0 found, 2 for an "asset://" name, -1 not found or null arguments.
int get_file_stat(const char *name, FileStat &out);
// Deletes one copy: the first base path that holds the name.
bool erase_file(const char *name);
bool rename_file(const char *old_name, const char *new_name);
// Moves or renames as given, replacing the target; across file systems a
// file is copied through a temporary name. Retries a busy target 3 times.
bool os_move_file(const char *old_name, const char *new_name);
bool make_folders(const char *folder);
bool make_path_folders(const char *file_name);
bool remove_folder(const char *folder);
// Writes the destination under a temporary name in its folder, syncs it
// and renames it into place: a failed copy never leaves a half-written file
// under the destination's name. A replaced file keeps its mode and owner; a
// symbolic link destination is written through to its target; a file with
// several hard links is rewritten in place so that all its names see the
// copy. A new file gets 0666 under the umask.
bool copy_file(const char *src, const char *dest);
// Copies the folder where `src` resolves. True only when every entry was
// read and copied (a missing or unreadable folder is a failure); a failure
// does not stop the rest. Symbolic links are copied as links; new files get
// the source's mode under the umask.
bool copy_folder_tree(const char *src, const char *dest);
// Renames, or copies and deletes the source. When the source cannot be
// deleted the copy is kept (nothing is lost) and the result is false.
bool move_folder(const char *src, const char *dest);
// Removes a tree without following symbolic links, with or without a
// trailing slash; a name that is a link is not removed.
bool delete_folder_tree(const char *folder);

// Resolution results live in a per-thread buffer until the next call.
const char *resolve_arkfs_name(const char *name);
const char *resolve_real_name(const char *name, bool want_folder, bool consider_images);
const char *resolve_real_file_name(const char *name);
const char *resolve_real_folder_name(const char *name);
// Where a write of `name` belongs so that a later read through df_open meets
// it: the real file a read would open (base paths in order, as df_open walks
// them), else the name under the first base path whose folder exists.
// Absolute names come back normalised. Null for an empty name, a name of a
// scheme without a real file ("b64://", "asset://") or when no base path fits.
const char *resolve_write_file_name(const char *name);
// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int MAX_SYMLINK_HOPS = 40;
// The file that a write to `name` reaches: the end of its chain of symbolic
// links (which need not exist yet), each resolved against its own folder.
// Null, with errno ELOOP for a loop, when the chain cannot be followed. The
// text lives in a buffer of the calling thread until its next call.
const char *resolve_symlink_chain(const char *name);
bool is_readable_real_file(const char *name);

