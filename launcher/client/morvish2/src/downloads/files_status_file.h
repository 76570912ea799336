// The files-status file of a project: "<game folder>/content/<project>.blk",
// in the DataBlock text form, one "file{...}" block per top-level file of the
// loaded package description (path, size, engine status, tags), rewritten
// whole after every check, download, completed content pack and start of a
// download or an update. A write that fails leaves no file, so a reader
// never sees a cut list.
#pragma once

#include <ov_path.h>

#include <memory>
#include <stdint.h>
#include <string>

class IOvmira2Ovp;

// Writes through a 65536-byte buffer into an open descriptor it does not own,
// one write call per full buffer. Every operation is false once a write of
// the buffer failed.
class StatusFileWriter
{
public:
  static constexpr size_t BUFFER_SIZE = 65536;

  explicit StatusFileWriter(int fd);
  bool write(const char *text);
  bool writeInt64(int64_t value);
  // Tab "~t", line feed "~n", carriage return "~r", '"' as '~"', '~' as "~~".
  bool writeEscaped(const char *text);
  bool flush();

private:
  bool put(const char *bytes, size_t n);

  int fd;
  std::unique_ptr<char[]> buffer;
  size_t used = 0;
  bool failed = false;
};

OvPath files_status_path(const OvPath &folder, const std::string &project);

// Writes the status of `ovp`'s files to `path` (missing folders are made)
// and logs the time taken and the count per status; on a failure logs
// "Couldn't write %s" and deletes the file. Main thread.
void save_files_status(const OvPath &path, IOvmira2Ovp &ovp);
