// Reading a game-resource pack's header (see resPack.h for the layout).
#include "packHeaderRead.h"

#include <util/kvl_log.h>

namespace
{
const PackKindText GRP_TEXT = {"grp", "fullDataSize"};

// The header data must hold the three (offset, count) pairs the reader uses.
constexpr uint32_t GRP_MIN_DATA_SIZE = 40;
// Record sizes in bytes. They are the strides of the table loops and the element sizes of the
// bounds checks, so they must cover the fields read from a record.
constexpr uint32_t GRP_NAME_SIZE = 4, GRP_RES_SIZE = 12, GRP3_REF_SIZE = 16, GRP2_REF_SIZE = 24;

// Numbers of the checks reported in "file is corrupted".
enum GrpCheck
{
  GRP_CHECK_NAMES_TABLE = 267,
  GRP_CHECK_NAME = 270,
  GRP_CHECK_RES_TABLE = 273,
  GRP_CHECK_RES_NAME_INDEX = 276,
  GRP_CHECK_REF_TABLE = 280,
  GRP_CHECK_REF_NAME_INDEX = 286,
  GRP_CHECK_REF_LIST = 289,
};

// The two labels order the fields differently: GRP2 has the list offset at byte 8 and the count at
// 12, GRP3 the count at 6 and the offset at 8. The result has one form for both, so later code
// need not know the label.
GrpReference read_reference(const uint8_t *rec, bool grp2)
{
  GrpReference r;
  r.word0 = rd32(rec);
  r.nameIndex = int16_t(rd16(rec + 4));
  if (grp2)
  {
    r.listOfs = rd32(rec + 8);
    r.count = rd16(rec + 12);
  }
  else
  {
    r.count = rd16(rec + 6);
    r.listOfs = rd32(rec + 8);
  }
  return r;
}

// Index -1 means no name. With 3 names, -1 to 2 pass. The count is cast to a signed type so that
// -1 is not compared as a huge unsigned number.
bool name_index_valid(int16_t index, size_t name_count) { return index >= -1 && index < int64_t(name_count); }

// Checks the tables of a read header and fills the pack's entries.
bool parse_grp_tables(LoadedResPack &pack, bool grp2, uint32_t data_size)
{
  const uint8_t *blob = pack.headerBlob.get();
  const uint8_t *data = blob + PACK_HEADER_SIZE;
  // Tables and names must lie in the header data, which starts at blob offset 16 and ends before
  // the zero padding.
  const uint64_t lo = PACK_HEADER_SIZE, hi = PACK_HEADER_SIZE + uint64_t(data_size);

  const uint32_t namesOfs = rd32(data), nameCount = rd32(data + 4);
  // Checking the table before the vector is sized keeps nameCount within what the header data can
  // hold, so a damaged count cannot ask for a huge allocation.
  if (!pack_table_inside(namesOfs, nameCount, GRP_NAME_SIZE, lo, hi))
    return pack_corrupted(pack, GRP_CHECK_NAMES_TABLE);
  std::vector<const char *> names(nameCount);
  for (uint32_t i = 0; i < nameCount; i++)
  {
    const uint32_t ofs = rd32(blob + namesOfs + i * GRP_NAME_SIZE);
    // Offset 0xFFFFFFFF marks a slot without a name, which stays null; a different offset must
    // lead to a terminated name.
    if (ofs != 0xFFFFFFFFu && !(names[i] = pack_name_inside(pack, ofs, lo, hi)))
      return pack_corrupted(pack, GRP_CHECK_NAME);
  }

  const uint32_t resOfs = rd32(data + 16), resCount = rd32(data + 20);
  if (!pack_table_inside(resOfs, resCount, GRP_RES_SIZE, lo, hi))
    return pack_corrupted(pack, GRP_CHECK_RES_TABLE);
  pack.entries.resize(resCount);
  for (uint32_t i = 0; i < resCount; i++)
  {
    const uint8_t *rec = blob + resOfs + i * GRP_RES_SIZE;
    const int16_t nameIndex = int16_t(rd16(rec + 8));
    if (!name_index_valid(nameIndex, names.size()))
      return pack_corrupted(pack, GRP_CHECK_RES_NAME_INDEX);
    // The name points into headerBlob, so it is valid as long as the pack keeps that blob.
    pack.entries[i].name = nameIndex >= 0 ? names[nameIndex] : nullptr;
    pack.entries[i].dataOfs = rd32(rec + 4);
  }

  const uint32_t refOfs = rd32(data + 32), refCount = rd32(data + 36);
  const uint32_t refSize = grp2 ? GRP2_REF_SIZE : GRP3_REF_SIZE;
  if (!pack_table_inside(refOfs, refCount, refSize, lo, hi))
    return pack_corrupted(pack, GRP_CHECK_REF_TABLE);
  pack.references.resize(refCount);
  for (uint32_t i = 0; i < refCount; i++)
  {
    const GrpReference r = read_reference(blob + refOfs + i * refSize, grp2);
    if (!name_index_valid(r.nameIndex, names.size()))
      return pack_corrupted(pack, GRP_CHECK_REF_NAME_INDEX);
    // An empty list may carry any offset, as nothing is read through it. List elements are 2 bytes
    // long.
    if (r.count && !pack_table_inside(r.listOfs, r.count, 2, lo, hi))
      return pack_corrupted(pack, GRP_CHECK_REF_LIST);
    pack.references[i] = r;
  }
  return true;
}

// A resource's size runs to the next one's data (the last one's to the end
// of the pack). Data that overlaps the header or leaves the file is unusable:
// the entry keeps its name with no data.
void check_grp_extents(LoadedResPack &pack, uint32_t data_size, uint64_t file_end)
{
  const uint64_t dataStart = PACK_HEADER_SIZE + uint64_t(data_size);
  for (size_t i = 0; i < pack.entries.size(); i++)
  {
    ResPackEntry &e = pack.entries[i];
    // The walk goes forward, so the next entry's offset is still the stored one and has not been
    // cleared by this check.
    const int64_t end = i + 1 < pack.entries.size() ? int64_t(pack.entries[i + 1].dataOfs) : int64_t(file_end);
    // Signed, so that entries out of order show up as a negative size: offset 200 followed by 150
    // gives -50 and the first entry loses its data.
    const int64_t size = end - int64_t(e.dataOfs);
    if (e.dataOfs < dataStart || e.dataOfs > file_end || size < 0 || uint64_t(end) > file_end)
    {
      logwarn("%s: corrupted res %d <%s>  ofs=%d sz=%d", pack.path.c_str(), int(i), e.name ? e.name : "", e.dataOfs, size);
      e.dataOfs = 0;
      e.dataSize = 0;
    }
    else
      e.dataSize = uint32_t(size);
  }
}
} // namespace

bool read_grp_header(LoadedResPack &pack, IGenLoad &crd, int64_t file_size)
{
  uint32_t hdr[4];
  if (!read_pack_header_words(crd, hdr, GRP_TEXT))
    return false;
  const bool grp2 = hdr[0] == label_word("GRP2");
  if (!grp2 && hdr[0] != label_word("GRP3"))
    return false;
  const uint32_t dataSize = hdr[2];
  // The fourth header word counts the bytes after the 16-byte header, so the header is added back.
  const uint64_t declaredSize = uint64_t(hdr[3]) + PACK_HEADER_SIZE;
  // A negative file_size means the size is not known, and the comparison is skipped.
  if (file_size >= 0 && uint64_t(file_size) != declaredSize)
    return false;
  // Rounds up to a multiple of 16: 45 bytes of data need 61 with the header and get a 64-byte
  // blob. The 64-bit sum cannot wrap before it is compared with UINT32_MAX.
  const uint64_t blobSize = (PACK_HEADER_SIZE + uint64_t(dataSize) + 15) & ~uint64_t(15);
  if (dataSize < GRP_MIN_DATA_SIZE || blobSize > UINT32_MAX ||
      PACK_HEADER_SIZE + uint64_t(dataSize) > declaredSize)
  {
    log_bad_pack_size(crd, GRP_TEXT, dataSize, file_size);
    return false;
  }
  if (!read_pack_header_data(pack, crd, hdr, dataSize, uint32_t(blobSize), GRP_TEXT))
    return false;
  pack.fileSize = int64_t(declaredSize);
  if (!parse_grp_tables(pack, grp2, dataSize))
    return false;
  check_grp_extents(pack, dataSize, declaredSize);
  return true;
}
