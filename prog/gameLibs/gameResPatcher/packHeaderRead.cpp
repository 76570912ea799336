// Steps shared by the pack header readers (see packHeaderRead.h).
#include "packHeaderRead.h"

#include <osApiWrappers/kvl_basePath.h>
#include <util/kvl_log.h>

#include <new>

// Reads up to n bytes, looping over short reads of the stream; the count read.
static uint64_t read_upto(IGenLoad &crd, uint8_t *dst, uint64_t n)
{
  uint64_t done = 0;
  while (done < n)
  {
    // tryRead takes its length as an int, so one request is capped at 1 GiB.
    const int chunk = int(n - done < (1u << 30) ? n - done : (1u << 30));
    const int got = crd.tryRead(dst + done, chunk);
    // The end of the stream and an error both stop the loop; the caller notices by comparing the
    // count.
    if (got <= 0)
      break;
    done += uint64_t(got);
  }
  return done;
}

bool read_pack_header_words(IGenLoad &crd, uint32_t hdr[4], const PackKindText &t)
{
  uint8_t bytes[PACK_HEADER_SIZE];
  if (read_upto(crd, bytes, sizeof(bytes)) != sizeof(bytes))
  {
    logwarn("resUpd: %s: short header read (%s)", crd.getTargetName(), t.kind);
    return false;
  }
  for (int i = 0; i < 4; i++)
    hdr[i] = rd32(bytes + i * 4);
  return true;
}

void log_bad_pack_size(IGenLoad &crd, const PackKindText &t, uint32_t data_size, int64_t file_size)
{
  logwarn("resUpd: %s: bad size (%s) %s=%u file_size=%d", crd.getTargetName(), t.kind, t.sizeName, data_size, file_size);
}

static void set_pack_name(LoadedResPack &pack, const char *file_name)
{
  // A header copy in the image carries the pack's name plus this suffix, so "a.grpcache.bin" is
  // recorded as "a.grp". A name without the suffix is kept whole.
  static constexpr char HEADER_COPY_SUFFIX[] = "cache.bin";
  std::string name = file_name;
  const size_t suffixLen = sizeof(HEADER_COPY_SUFFIX) - 1;
  if (name.size() >= suffixLen && name.compare(name.size() - suffixLen, suffixLen, HEADER_COPY_SUFFIX) == 0)
    name.resize(name.size() - suffixLen);
  normalize_path_in_place(name.data());
  // Normalizing in place can shorten the text, so the string is cut to the new terminator.
  name.resize(strlen(name.c_str()));
  pack.path = std::move(name);
}

static bool truncated_body(IGenLoad &crd, const PackKindText &t, uint32_t data_size)
{
  logwarn("resUpd: %s: truncated body (%s) %s=%u", crd.getTargetName(), t.kind, t.sizeName, data_size);
  return false;
}

// `blob_size` must be at least the 16 header bytes plus `data_size`, otherwise the length of the
// zero fill would wrap. The pack is left unchanged on failure.
bool read_pack_header_data(LoadedResPack &pack, IGenLoad &crd, const uint32_t hdr[4], uint32_t data_size,
  uint32_t blob_size, const PackKindText &t)
{
  // A stream that knows its length (a header copy inside an image) cannot
  // hold more: such a size is refused before memory is taken for it.
  const int64_t streamSize = crd.getTargetDataSize();
  // A negative length means the stream does not know its size, and then a short read is what
  // reveals a cut file.
  if (streamSize >= 0 && int64_t(PACK_HEADER_SIZE) + int64_t(data_size) > streamSize)
    return truncated_body(crd, t, data_size);
  std::unique_ptr<uint8_t[]> blob(new (std::nothrow) uint8_t[blob_size]);
  if (!blob)
  {
    logwarn("resUpd: %s: alloc failed (%s) %s=%u", crd.getTargetName(), t.kind, t.sizeName, data_size);
    return false;
  }
  // The header is put back in front of the data, so an offset stored in the file can index the
  // blob directly.
  memcpy(blob.get(), hdr, PACK_HEADER_SIZE);
  if (read_upto(crd, blob.get() + PACK_HEADER_SIZE, data_size) != data_size)
    return truncated_body(crd, t, data_size);
  memset(blob.get() + PACK_HEADER_SIZE + data_size, 0, blob_size - PACK_HEADER_SIZE - data_size);
  pack.headerBlob = std::move(blob);
  pack.headerBlobSize = blob_size;
  set_pack_name(pack, crd.getTargetName());
  return true;
}

// Returns false so that a parser can log and leave in one statement. The path must be set already,
// which read_pack_header_data does.
bool pack_corrupted(const LoadedResPack &pack, int check)
{
  logerr("file is corrupted: %s (%d)", pack.path.c_str(), check);
  return false;
}

const char *pack_name_inside(const LoadedResPack &pack, uint64_t ofs, uint64_t lo, uint64_t hi)
{
  if (ofs < lo || ofs >= hi)
    return nullptr;
  // The search stops at whichever comes first, the end of the range or the length limit: 10 bytes
  // before `hi`, the terminator must be among those 10.
  const uint64_t room = hi - ofs < MAX_PACK_NAME_LEN ? hi - ofs : MAX_PACK_NAME_LEN;
  const char *name = reinterpret_cast<const char *>(pack.headerBlob.get() + ofs);
  return memchr(name, 0, size_t(room)) ? name : nullptr;
}
