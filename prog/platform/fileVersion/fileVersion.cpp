// The ELF layout is read field by field at fixed offsets of the 64-bit
// format, every offset and size checked against the file's size, so a broken
// or hostile file only ever gives a status.
#include "fileVersion.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Note sections of our programs are a few hundred bytes; larger ones are
// skipped rather than read whole.
constexpr uint64_t MAX_NOTE_SECTION = 64 << 10;
constexpr uint16_t MAX_SECTIONS = 4096;
constexpr uint32_t SHT_NOTE_TYPE = 7;
constexpr uint32_t VERSION_NOTE_TYPE = 1;

// Reads `size` bytes at `offset`; false when they are not all there.
class Source
{
public:
  virtual ~Source() = default;
  virtual bool read(uint64_t offset, void *to, size_t size) = 0;
  // Has to be set before the first read: while it is 0, a read of even one byte fails.
  uint64_t size = 0;
};

class MemorySource final : public Source
{
public:
  MemorySource(const void *d, size_t n) : data(static_cast<const uint8_t *>(d)) { size = n; }
  bool read(uint64_t offset, void *to, size_t n) override
  {
    // Comparing offset first keeps size - offset from wrapping, while offset + n could overflow
    // and pass. With a size of 100 and an offset of 96, n may be at most 4.
    if (offset > size || n > size - offset)
      return false;
    // An empty section can come with a null destination, which memcpy does not accept even for 0
    // bytes.
    if (n)
      memcpy(to, data + offset, n);
    return true;
  }

private:
  const uint8_t *data;
};

// Borrows the descriptor; file_version_read opens and closes it.
class FileSource final : public Source
{
public:
  explicit FileSource(int f) : fd(f) {}
  bool read(uint64_t offset, void *to, size_t n) override
  {
    if (offset > size || n > size - offset)
      return false;
    size_t done = 0;
    while (done < n)
    {
      // pread may deliver less than asked, hence the loop; 0 before n bytes are there means that
      // the file ends earlier than its recorded size.
      const ssize_t got = pread(fd, static_cast<uint8_t *>(to) + done, n - done, off_t(offset + done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return false;
      done += size_t(got);
    }
    return true;
  }

private:
  int fd;
};

uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t u64(const uint8_t *p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }
uint64_t align4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

bool find_in_notes(const uint8_t *notes, uint64_t size, FileVersion &out)
{
  uint64_t at = 0;
  // at never exceeds size, because a note is stepped over only if its padded end lies inside the
  // section, so the subtraction cannot wrap. 12 bytes hold the three header words.
  while (size - at >= 12)
  {
    // Held in 64 bits, the sizes cannot wrap when padded and added: a name size of 0xffffffff
    // becomes 0x100000000 and fails the check below.
    const uint64_t name_size = u32(notes + at), desc_size = u32(notes + at + 4);
    const uint32_t type = u32(notes + at + 8);
    const uint64_t name_at = at + 12, desc_at = name_at + align4(name_size);
    if (desc_at > size || align4(desc_size) > size - desc_at)
      return false;
    // The name size counts the closing null byte, hence 7 for six letters. Padded to 8, it puts
    // the version numbers 12 + 8 = 20 bytes into the note.
    if (type == VERSION_NOTE_TYPE && name_size == 7 && memcmp(notes + name_at, "KORVEL", 7) == 0 && desc_size >= 16)
    {
      const uint8_t *v = notes + desc_at;
      out = {u32(v), u32(v + 4), u32(v + 8), u32(v + 12)};
      return true;
    }
    at = desc_at + align4(desc_size);
  }
  return false;
}

FileVersionStatus parse(Source &src, FileVersion &out)
{
  uint8_t header[64];
  if (!src.read(0, header, sizeof(header)))
    return FILE_VERSION_READ_FAILED;
  // "\x7f" "ELF", 64-bit, little-endian.
  if (memcmp(header, "\x7f" "ELF", 4) != 0 || header[4] != 2 || header[5] != 1)
    return FILE_VERSION_READ_FAILED;
  const uint64_t table = u64(header + 0x28);
  const uint16_t entry_size = u16(header + 0x3A), count = u16(header + 0x3C);
  // Entries may be larger than the 64 bytes read from each, so the loop steps by the file's own
  // entry size.
  if (entry_size < 64 || count > MAX_SECTIONS)
    return FILE_VERSION_READ_FAILED;
  std::vector<uint8_t> notes;
  for (uint16_t i = 0; i < count; i++)
  {
    uint8_t section[64];
    if (!src.read(table + uint64_t(i) * entry_size, section, sizeof(section)))
      return FILE_VERSION_READ_FAILED;
    if (u32(section + 4) != SHT_NOTE_TYPE)
      continue;
    const uint64_t offset = u64(section + 0x18), size = u64(section + 0x20);
    // Tested before the range check, so an oversized section is passed over even if it reaches
    // beyond the end of the file, while a smaller one that does so fails the whole parse.
    if (size > MAX_NOTE_SECTION)
      continue;
    if (offset > src.size || size > src.size - offset)
      return FILE_VERSION_READ_FAILED;
    notes.resize(size_t(size));
    if (!src.read(offset, notes.data(), notes.size()))
      return FILE_VERSION_READ_FAILED;
    // A malformed note ends the search of this section only; the sections after it are still
    // looked through.
    if (find_in_notes(notes.data(), size, out))
      return FILE_VERSION_OK;
  }
  return FILE_VERSION_NO_NOTE;
}
} // namespace

FileVersionStatus file_version_parse(const void *data, size_t size, FileVersion &out)
{
  if (!data)
    return FILE_VERSION_READ_FAILED;
  MemorySource src(data, size);
  return parse(src, out);
}

FileVersionStatus file_version_read(const char *path, FileVersion &out)
{
  const int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0)
    return FILE_VERSION_OPEN_FAILED;
  struct stat st;
  if (fstat(fd, &st) != 0)
  {
    // close may overwrite errno, from which the caller learns the reason.
    const int err = errno;
    close(fd);
    errno = err;
    return FILE_VERSION_OPEN_FAILED;
  }
  FileSource src(fd);
  src.size = uint64_t(st.st_size);
  const FileVersionStatus status = parse(src, out);
  const int err = errno;
  close(fd);
  errno = err;
  return status;
}
