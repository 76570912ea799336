#include "ovd_unpack.h"

#include <crc32.h>
#include <ov_file.h>
#include <ov_log.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ovd_fileReader.h"
#include "ovd_fileUtils.h"
#include "ovd_ovp.h"

namespace
{
constexpr size_t CHUNK = 1 << 20; // archive entries move in 1 MiB chunks

// Whole-buffer pread/pwrite; false on an error or an early end.
bool read_at(int fd, uint8_t *data, size_t size, int64_t offset)
{
  while (size)
  {
    const ssize_t got = pread(fd, data, size, offset);
    if (got <= 0)
    {
      if (got < 0 && errno == EINTR)
        continue;
      return false;
    }
    data += got;
    size -= size_t(got);
    offset += got;
  }
  return true;
}

bool write_at(int fd, const uint8_t *data, size_t size, int64_t offset)
{
  while (size)
  {
    const ssize_t put = pwrite(fd, data, size, offset);
    if (put < 0)
    {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += put;
    size -= size_t(put);
    offset += put;
  }
  return true;
}

// The target opened for writing from `start`, cut to `size` when longer.
int open_for_unpack(const OvPath &target, int64_t start, int64_t size, int64_t current_size, bool executable)
{
  const int fd = ovd_own_file(target) ? open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644) : -1;
  if (fd < 0)
  {
    ov_log("Couldn't open file %s for writing, error %d", target.c_str(), errno);
    return -1;
  }
  if (current_size > 0 && current_size > size && ftruncate(fd, size) != 0)
  {
    ov_log("Couldn't truncate file %s to size %lld", target.c_str(), (long long)size);
    close(fd);
    return -1;
  }
  ov_log("Unpacking %lld bytes to %s, exe = %d", (long long)(size - start), target.c_str(), int(executable));
  return fd;
}

// A program of an "exe" archive: executable wherever it can be read. Here
// the file mode decides what can be started, not the name; a mode that
// cannot be set is logged and leaves the file as it is.
void make_startable(const OvPath &target)
{
  struct stat st = {};
  if (stat(target.c_str(), &st) != 0)
    return;
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = mode | ((mode & 0444) >> 2);
  if (wanted != mode && (!ovd_own_file(target) || chmod(target.c_str(), wanted) != 0))
    ov_log("Couldn't make %s executable, error %d", target.c_str(), errno);
}

} // namespace

uint32_t ovd_file_crc32(const OvPath &path)
{
  const int64_t size = ov_file_size(path);
  if (size <= 0)
    return 0;
  // The fast check takes the CRCs of file after file on one thread: each
  // thread keeps its ring, since allocating and faulting in a new one for
  // every file cost more than the CRC itself.
  thread_local OvdFileReader reader;
  if (reader.bufferSize() == 0)
    reader.setBlockSize(CHUNK);
  if (!reader.open(path, size, 0))
    return 0;
  uint32_t crc = 0;
  int64_t done = 0;
  while (done < size)
  {
    const int64_t chunk = std::min<int64_t>(int64_t(CHUNK), size - done);
    const uint8_t *data = reader.read(done, chunk);
    if (!data)
      break;
    crc = crc32_update(data, size_t(chunk), ~crc);
    done += chunk;
  }
  reader.close();
  return done == size ? crc : 0;
}

OvPath ovd_zip_entry_target(zip_t *archive, zip_uint64_t index, const OvPath &folder)
{
  const char *name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (!name || !*name || name[strlen(name) - 1] == '/')
    return OvPath();
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
      S_ISLNK(attributes >> 16))
  {
    ov_log("Archive entry %s is a link and is not unpacked", name);
    return OvPath();
  }
  if (!ovd_is_safe_relative_path(name))
  {
    ov_log("Archive entry %s would leave %s and is not unpacked", name, folder.c_str());
    return OvPath();
  }
  return ov_path_join(folder, name);
}

bool ovd_unpack_entry(zip_file_t *entry, const OvPath &target, int64_t size, int64_t mtime, bool executable,
  bool fat_volume, const OvEvent &stop)
{
  const int64_t current_size = ov_file_size(target);
  if (current_size < 0 && !ov_create_folders(ov_path_parent(target.text())))
    return false;
  std::vector<uint8_t> chunk(CHUNK), existing(CHUNK);
  int compare_fd = -1, write_fd = -1;
  if (current_size == size)
    compare_fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  else if ((write_fd = open_for_unpack(target, 0, size, current_size, executable)) < 0)
    return false;
  bool ok = true;
  bool wrote = false;
  for (int64_t done = 0; ok && done < size;)
  {
    const size_t want = size_t(std::min<int64_t>(int64_t(CHUNK), size - done));
    if (stop.isSet())
    {
      ok = false;
      break;
    }
    if (zip_fread(entry, chunk.data(), want) != zip_int64_t(want))
    {
      ov_log("Couldn't unpack file %s", target.c_str());
      ok = false;
      break;
    }
    if (write_fd < 0)
    {
      const bool same = compare_fd >= 0 && read_at(compare_fd, existing.data(), want, done) &&
                        memcmp(existing.data(), chunk.data(), want) == 0;
      if (!same)
      {
        if (compare_fd >= 0)
          close(compare_fd);
        compare_fd = -1;
        if ((write_fd = open_for_unpack(target, done, size, current_size, executable)) < 0)
        {
          ok = false;
          break;
        }
      }
    }
    if (write_fd >= 0)
    {
      if (!write_at(write_fd, chunk.data(), want, done))
      {
        ov_log("Couldn't write file %s, error %d", target.c_str(), errno);
        ok = false;
        break;
      }
      wrote = true;
    }
    done += int64_t(want);
  }
  if (compare_fd >= 0)
    close(compare_fd);
  if (write_fd >= 0)
  {
    if (ok && size == 0)
      wrote = true;
    if (close(write_fd) != 0 && ok)
    {
      ov_log("Couldn't write file %s, error %d", target.c_str(), errno);
      ok = false;
    }
  }
  if (!ok)
    return false;
  if (executable)
    make_startable(target);
  // A time that cannot be set leaves the file for the next check to find.
  ovd_set_file_mtime(target, mtime, fat_volume);
  if (wrote)
    ov_log("Unpacked %s", target.c_str());
  return true;
}
