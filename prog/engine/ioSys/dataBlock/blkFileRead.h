// Whole-file reads for the includes of the text parser, through the engine
// file layer so that mounted images and '%' mount points serve them.
#pragma once

#include <osApiWrappers/kvl_files.h>
#include <string>

namespace dblk
{
enum class FileReadResult
{
  OK,
  CANNOT_OPEN,
  NO_SIZE,     // the size could not be taken
  SHORT_READ,  // fewer bytes than the size arrived
  TOO_LARGE,   // the size exceeds what the caller takes; nothing was read
};

// Whether an open handle can be read as a whole file: memory files always,
// real files when they are regular files.
bool is_regular_file(df_handle h);

// The handle of a file being read; closed when it goes.
struct OpenedFile
{
  df_handle handle = 0;
  OpenedFile() = default;
  OpenedFile(const OpenedFile &) = delete;
  OpenedFile &operator=(const OpenedFile &) = delete;
  ~OpenedFile();
  // Opens `name` with `flags`, refusing folders and other files that are not
  // regular (reading them would fail or never end).
  bool open(const char *name, int flags);
};

// Reads the whole file `name` into `out` when it holds at most `max_size`
// bytes; the file stays open in `file` (so the image of an arkfs entry stays
// known) until `file` goes.
FileReadResult read_whole_file(const char *name, int flags, size_t max_size, std::string &out, OpenedFile &file);
} // namespace dblk
