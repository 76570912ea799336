/*
 * Turns the engine's package description into a project's status text. saveFilesStatus gets the
 * description from the engine project and passes it to save_files_status, which streams one block
 * per file without a parent through a StatusFileWriter and counts the statuses for the log. The
 * old file is overwritten in place and cut to its new length at the end, so the last flush, the
 * cut and the close must keep that order. A failure after the open deletes the file.
 */
#include "files_status_file.h"

#include "downloader_projects.h"

#include <ov_file.h>
#include <util/kvl_log.h>

#include <algorithm>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// Files per engine status, sorted by status.
using StatusCounts = std::vector<std::pair<int32_t, size_t>>;

// The lower bound is both the place to look and the place to insert, so the list stays sorted
// without a separate sort: statuses 5, 2, 5 give {2, 1}, {5, 2}.
void countStatus(StatusCounts &counts, int32_t status)
{
  auto at = std::lower_bound(counts.begin(), counts.end(), status,
    [](const std::pair<int32_t, size_t> &entry, int32_t s) { return entry.first < s; });
  if (at == counts.end() || at->first != status)
    at = counts.insert(at, {status, 0});
  at->second++;
}

bool writeBlock(StatusFileWriter &w, IOvmira2OvpFile &file)
{
  bool ok = w.write("file{\n  path:t=\"") && w.writeEscaped(file.getPath()) && w.write("\"\n  size:i64=") &&
            w.writeInt64(file.getLength()) && w.write("\n  status:i=") && w.writeInt64(file.getState()) &&
            w.write("\n");
  const uint32_t tags = file.getTagCount();
  if (ok && tags > 0)
  {
    ok = w.write("  tags{\n");
    for (uint32_t i = 0; ok && i < tags; i++)
      ok = w.write("    tag:t=\"") && w.writeEscaped(file.getTag(i)) && w.write("\"\n");
    ok = ok && w.write("  }\n");
  }
  return ok && w.write("}\n");
}

// Creates or opens without truncating; writes reach the disk before they return.
int openForWriting(const OvPath &path)
{
  const OvPath parent = ov_path_parent(path.text());
  if (!ov_folder_exists(parent) && !ov_create_folders(parent))
    logdbg("Couldn't create folder %s", parent.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_DSYNC | O_CLOEXEC, 0644);
  if (fd < 0)
    logdbg("Couldn't open file %s for %s, error %d", path.c_str(), "writing", errno);
  return fd;
}
} // namespace

StatusFileWriter::StatusFileWriter(int descriptor) : fd(descriptor), buffer(new char[BUFFER_SIZE]) {}

bool StatusFileWriter::put(const char *bytes, size_t n)
{
  while (n > 0 && !failed)
  {
    // Between calls `used` stays below BUFFER_SIZE, because a full buffer is flushed at once, so
    // each round copies at least one byte. Starting empty, 70000 bytes cause one flush of 65536
    // and leave 4464 waiting.
    const size_t part = std::min(n, BUFFER_SIZE - used);
    memcpy(buffer.get() + used, bytes, part);
    used += part;
    bytes += part;
    n -= part;
    if (used == BUFFER_SIZE)
      flush();
  }
  return !failed;
}

bool StatusFileWriter::write(const char *text) { return put(text ? text : "", text ? strlen(text) : 0); }

bool StatusFileWriter::writeInt64(int64_t value)
{
  char digits[24];
  const int n = snprintf(digits, sizeof(digits), "%" PRId64, value);
  return put(digits, size_t(n));
}

bool StatusFileWriter::writeEscaped(const char *text)
{
  for (const char *run = text ? text : ""; *run && !failed;)
  {
    // Copies the run up to the next special character in one piece, then puts that character's
    // two-byte escape.
    const size_t plain = strcspn(run, "\t\n\r\"~");
    put(run, plain);
    run += plain;
    switch (*run)
    {
      case '\t': put("~t", 2); break;
      case '\n': put("~n", 2); break;
      case '\r': put("~r", 2); break;
      case '"': put("~\"", 2); break;
      case '~': put("~~", 2); break;
      default: continue; // the end of the text
    }
    run++;
  }
  return !failed;
}

bool StatusFileWriter::flush()
{
  size_t done = 0;
  while (!failed && done < used)
  {
    // A write may take only part of the bytes, so the loop goes on from `done`. An interrupted
    // call is tried again; a result of 0 counts as a failure, which keeps the loop from spinning.
    const ssize_t n = ::write(fd, buffer.get() + done, used - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      failed = true;
    else
      done += size_t(n);
  }
  used = 0;
  return !failed;
}

OvPath files_status_path(const OvPath &folder, const std::string &project)
{
  OvPath path = ov_path_join(ov_path_join(folder, "content"), project);
  path.ensureExtension(".blk");
  return path;
}

void save_files_status(const OvPath &path, IOvmira2Ovp &ovp)
{
  const auto start = std::chrono::steady_clock::now();
  const int fd = openForWriting(path);
  if (fd < 0)
    return;
  StatusCounts counts;
  bool ok = true;
  {
    StatusFileWriter w(fd);
    const uint32_t n = ovp.getFileCount();
    for (uint32_t i = 0; ok && i < n; i++)
    {
      IOvmira2OvpFile *file = ovp.getFile(i);
      if (!file || file->getParent() != -1)
        continue;
      countStatus(counts, file->getState());
      ok = writeBlock(w, *file);
    }
    // The writer does not flush when destroyed, so the tail in its buffer has to go out here,
    // before the offset is read.
    ok = ok && w.flush();
  }
  // The offset equals the bytes written, as the file was opened at its start. If the old text had
  // 900 bytes and the new one has 600, the cut removes the 300 left over.
  const off_t end = ok ? lseek(fd, 0, SEEK_CUR) : -1;
  ok = ok && end >= 0 && ftruncate(fd, end) == 0;
  ::close(fd);
  if (!ok)
  {
    logdbg("Couldn't write %s", path.c_str());
    ov_delete_file(path);
    return;
  }
  const long long us =
    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  logdbg("%s saved in %lld.%03lldms", path.c_str(), us / 1000, us % 1000);
  for (const auto &entry : counts)
    logdbg("%zu files with status %d", entry.second, int(entry.first));
}

void DownloaderProject::saveFilesStatus()
{
  IOvmira2DownloaderProject *engine = project;
  IOvmira2Ovp *ovp = engine ? engine->getOvp() : nullptr;
  if (!ovp)
  {
    logdbg("Couldn't get .ovp status for project %s", name.c_str());
    return;
  }
  save_files_status(files_status_path(folder, name), *ovp);
  ovp->release();
}
