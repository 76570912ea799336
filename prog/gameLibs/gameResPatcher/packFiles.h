// The files of one pass: a new pack written under a temporary name and the
// old packs read as sources of unchanged entries. Offsets are 64-bit: packs
// may be larger than the 32-bit positions of the stream classes.
#pragma once

#include <osApiWrappers/kvl_files.h>

#include <stdint.h>
#include <string>

// A pack being written at `path`. A short write throws IGenSave::SaveException;
// the file is removed when the object goes without commit().
class PackTempFile
{
public:
  // Creates (or truncates) the file; check isOpen().
  explicit PackTempFile(std::string path);
  ~PackTempFile();
  PackTempFile(const PackTempFile &) = delete;
  PackTempFile &operator=(const PackTempFile &) = delete;

  bool isOpen() const { return h != 0; }
  const std::string &path() const { return name; }
  void writeAt(int64_t ofs, const void *data, int64_t size);
  void zeroAt(int64_t ofs, int64_t size);
  // Closes the file (a failed close throws) and keeps it on disk.
  void commit();

private:
  std::string name;
  df_handle h = 0;
};

// An old pack opened for reading on its first use.
class PackSourceFile
{
public:
  PackSourceFile() = default;
  ~PackSourceFile() { close(); }
  PackSourceFile(const PackSourceFile &) = delete;
  PackSourceFile &operator=(const PackSourceFile &) = delete;

  // Opens `path` unless already open; false when it cannot be opened.
  bool open(const std::string &path);
  void close();
  // Copies `size` bytes at `src_ofs` to `dst_ofs` of `dst`; false when the
  // source is shorter (what was written stays for the caller to clear).
  bool copyTo(PackTempFile &dst, int64_t dst_ofs, int64_t src_ofs, int64_t size);

private:
  df_handle h = 0;
};
