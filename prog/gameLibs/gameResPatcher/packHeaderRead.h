// Steps shared by the pack header readers: the 16-byte header, the header
// data read into the blob, the pack's name and the bounds checks of tables
// and names inside the blob. Every offset here is a blob offset, which is a
// file offset for the bytes of the header.
#pragma once

#include "leBytes.h"
#include "resPack.h"

#include <stdint.h>
#include <string.h>

constexpr uint32_t PACK_HEADER_SIZE = 16;
// A stored name must end within this many bytes of its start.
constexpr uint32_t MAX_PACK_NAME_LEN = 2048;

constexpr uint32_t label_word(const char (&l)[5])
{
  return uint32_t(uint8_t(l[0])) | uint32_t(uint8_t(l[1])) << 8 | uint32_t(uint8_t(l[2])) << 16 | uint32_t(uint8_t(l[3])) << 24;
}

// How a reader names its kind and the header-data size in its messages:
// "grp"/"fullDataSize", "dxp"/"sz", "dxp_old"/"sz".
struct PackKindText
{
  const char *kind;
  const char *sizeName;
};

// Reads the 16-byte header into `hdr`; false, with a warning, when fewer
// bytes arrive.
bool read_pack_header_words(IGenLoad &crd, uint32_t hdr[4], const PackKindText &t);
// Logs the size warning of a header-data size that does not fit the file.
void log_bad_pack_size(IGenLoad &crd, const PackKindText &t, uint32_t data_size, int64_t file_size);
// Allocates the blob (the header, `data_size` bytes of header data, zeros up
// to `blob_size`) and reads the header data after the header; false, with a
// warning, when memory runs out or the data is cut short. Also records the
// pack's name from the stream.
bool read_pack_header_data(LoadedResPack &pack, IGenLoad &crd, const uint32_t hdr[4], uint32_t data_size,
  uint32_t blob_size, const PackKindText &t);
// Logs "file is corrupted" with the check that failed and returns false.
bool pack_corrupted(const LoadedResPack &pack, int check);

// True when `count` elements of `elem_size` bytes at `ofs` lie in [lo, hi).
inline bool pack_table_inside(uint64_t ofs, uint64_t count, uint64_t elem_size, uint64_t lo, uint64_t hi)
{
  return ofs >= lo && ofs <= hi && count * elem_size <= hi - ofs;
}
// The NUL-terminated name at `ofs` when it starts in [lo, hi) and ends there
// within MAX_PACK_NAME_LEN bytes; null otherwise.
const char *pack_name_inside(const LoadedResPack &pack, uint64_t ofs, uint64_t lo, uint64_t hi);
