// The maintenance jobs of "launcher.system", each on a worker of the
// launcher's worker-thread list: cleanupLogs (old log files by age, size
// and count), zipFolder, removeTree and removeEmptySubfolders. Symbolic
// links inside a tree are removed as links or left out, never followed.
#pragma once

#include <ov_path.h>

#include <velorn.h>

#include <functional>
#include <stdint.h>

// One folder's limits; a limit of 0 covers every file it applies to.
struct LogCleanRule
{
  OvPath folder;
  int64_t maxAgeDays = 0;
  int64_t maxFiles = 0;
  int64_t maxSizeMiB = 0;
};

// Deletes, in the folder's tree, files larger than the size limit or older
// than `now` minus the age limit, then the oldest files beyond the count
// limit (equal times ordered by path). `stop` is asked before every file;
// once it answers true nothing more is deleted. Any thread.
void clean_log_folder(const LogCleanRule &rule, int64_t now, const std::function<bool()> &stop = [] { return false; });
// Writes every file of the folder's tree (links left out) into a new
// archive at `zip_file` under its path relative to the folder; a file that
// cannot be opened is skipped. False when there is no file or the archive
// cannot be made.
bool zip_folder(const OvPath &folder, const OvPath &zip_file);
// Deletes the empty sub-folders of the tree, deepest first; the folder
// itself stays.
void remove_empty_subfolders(const OvPath &folder);

// Adds the natives to the table on top of the stack.
void add_maintenance_functions(HSQUIRRELVM v);
