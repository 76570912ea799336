// korvel.fs: files and folders for scripts, over the engine's file
// functions. Folder removal and moves refuse "/", the home folder and the
// system folders and never follow links; a copy into the source's own
// sub-folder is refused; whole-file writes go through a temporary file that
// is synced and renamed into place, so a failed write keeps the old file.
#pragma once

#include <stddef.h>
#include <sys/types.h>

class SqModules;

namespace bindvelorn
{
void bind_korvel_fs(SqModules *modules);

// The system calls of whole-file writes; tests replace them to fail.
struct FsWriteOps
{
  ssize_t (*write)(int fd, const void *buf, size_t n);
  int (*rename)(const char *from, const char *to);
  int (*mkdir)(const char *path, mode_t mode);
};
extern FsWriteOps fs_write_ops;
extern const FsWriteOps fs_default_write_ops;

// True for "/", the home folder, a system folder or one of /usr's folders
// (after resolving the name and its links).
bool fs_is_protected_folder(const char *path);
// The name made absolute with every existing part's links resolved and the
// rest appended; empty when it cannot be had.
void fs_canonical_path(const char *path, char *out, size_t size);
} // namespace bindvelorn
