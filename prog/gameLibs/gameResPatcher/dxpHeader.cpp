// Reading a texture pack's header (see resPack.h for the layout). The three
// versions differ only in where their tables sit and how wide their records
// are, so one table-driven parser reads them all.
#include "packHeaderRead.h"

#include <util/kvl_log.h>

namespace
{
constexpr uint32_t DXP_TEX_HEADER_SIZE = 32;

struct DxpLayout
{
  PackKindText text;
  uint32_t minDataSize;       // the table pairs the reader uses must fit
  uint32_t namesWord, texWord, recWord; // word index of each (offset, count) pair
  uint32_t nameRecSize, recSize;
  uint32_t recOfsWord, recSizeWord; // inside a data record
  // Numbers of the checks reported in "file is corrupted".
  int namesCheck, nameCheck, texCheck, recCheck, texCountCheck, recCountCheck;
};

const DxpLayout DXP_V1 = {{"dxp_old", "sz"}, 24, 0, 2, 4, 4, 16, 0, 3, 355, 358, 362, 365, 362, 365};
const DxpLayout DXP_V2 = {{"dxp", "sz"}, 48, 0, 4, 8, 8, 24, 3, 4, 461, 464, 468, 471, 474, 474};
const DxpLayout DXP_V3 = {{"dxp", "sz"}, 48, 0, 4, 8, 8, 12, 1, 2, 461, 464, 468, 471, 474, 474};

// Checks the tables of a read header and fills the pack's entries. Offsets
// inside the header data count from its start.
bool parse_dxp_tables(LoadedResPack &pack, const DxpLayout &l, uint32_t data_size)
{
  const uint8_t *data = pack.headerBlob.get() + PACK_HEADER_SIZE;
  const uint64_t hi = data_size;
  const uint32_t namesOfs = rd32(data + l.namesWord * 4), nameCount = rd32(data + l.namesWord * 4 + 4);
  if (!pack_table_inside(namesOfs, nameCount, l.nameRecSize, 0, hi))
    return pack_corrupted(pack, l.namesCheck);
  pack.entries.resize(nameCount);
  for (uint32_t i = 0; i < nameCount; i++)
  {
    const int32_t ofs = int32_t(rd32(data + namesOfs + i * l.nameRecSize));
    if (ofs >= 0 && !(pack.entries[i].name = pack_name_inside(pack, PACK_HEADER_SIZE + uint64_t(ofs), PACK_HEADER_SIZE,
                        PACK_HEADER_SIZE + hi)))
      return pack_corrupted(pack, l.nameCheck);
  }
  const uint32_t texOfs = rd32(data + l.texWord * 4), texCount = rd32(data + l.texWord * 4 + 4);
  if (!pack_table_inside(texOfs, texCount, DXP_TEX_HEADER_SIZE, 0, hi))
    return pack_corrupted(pack, l.texCheck);
  if (texCount != nameCount)
    return pack_corrupted(pack, l.texCountCheck);
  const uint32_t recOfs = rd32(data + l.recWord * 4), recCount = rd32(data + l.recWord * 4 + 4);
  if (!pack_table_inside(recOfs, recCount, l.recSize, 0, hi))
    return pack_corrupted(pack, l.recCheck);
  if (recCount != nameCount)
    return pack_corrupted(pack, l.recCountCheck);
  for (uint32_t i = 0; i < nameCount; i++)
  {
    ResPackEntry &e = pack.entries[i];
    const uint8_t *tex = data + texOfs + i * DXP_TEX_HEADER_SIZE;
    e.texFormat = rd32(tex + 4);
    e.texWidth = rd16(tex + 12);
    e.texHeight = rd16(tex + 14);
    const uint8_t *rec = data + recOfs + i * l.recSize;
    e.dataOfs = rd32(rec + l.recOfsWord * 4);
    e.dataSize = rd32(rec + l.recSizeWord * 4);
  }
  return true;
}

// Data that overlaps the header, has a negative size or leaves a file of
// known size is unusable: the texture keeps its name with no data. Without a
// file size the pack ends where its last data ends.
void check_dxp_extents(LoadedResPack &pack, uint32_t data_size, int64_t file_size)
{
  const uint64_t dataStart = PACK_HEADER_SIZE + uint64_t(data_size);
  uint64_t lastEnd = pack.headerBlobSize;
  for (size_t i = 0; i < pack.entries.size(); i++)
  {
    ResPackEntry &e = pack.entries[i];
    const uint64_t end = uint64_t(e.dataOfs) + e.dataSize;
    if (e.dataOfs < dataStart || int32_t(e.dataSize) < 0 || (file_size >= 0 && end > uint64_t(file_size)))
    {
      logwarn("%s: corrupted tex %d <%s>  ofs=%d sz=%d", pack.path.c_str(), int(i), e.name ? e.name : "", e.dataOfs,
        int32_t(e.dataSize));
      e.dataOfs = 0;
      e.dataSize = 0;
    }
    else if (end > lastEnd)
      lastEnd = end;
  }
  pack.fileSize = file_size >= 0 ? file_size : int64_t(lastEnd);
}

bool read_dxp_body(LoadedResPack &pack, IGenLoad &crd, const uint32_t hdr[4], int64_t file_size, const DxpLayout &l)
{
  const uint32_t dataSize = hdr[3];
  if (dataSize < l.minDataSize || uint64_t(dataSize) + PACK_HEADER_SIZE > UINT32_MAX ||
      (file_size >= 0 && PACK_HEADER_SIZE + uint64_t(dataSize) > uint64_t(file_size)))
  {
    log_bad_pack_size(crd, l.text, dataSize, file_size);
    return false;
  }
  if (!read_pack_header_data(pack, crd, hdr, dataSize, PACK_HEADER_SIZE + dataSize, l.text))
    return false;
  if (!parse_dxp_tables(pack, l, dataSize))
    return false;
  check_dxp_extents(pack, dataSize, file_size);
  return true;
}

constexpr uint32_t DXP_LABEL = label_word("DxP2");
} // namespace

bool read_dxp_header(LoadedResPack &pack, IGenLoad &crd, int64_t file_size, bool allow_v1)
{
  uint32_t hdr[4];
  if (!read_pack_header_words(crd, hdr, DXP_V3.text) || hdr[0] != DXP_LABEL)
    return false;
  switch (hdr[1])
  {
    case 1:
      if (!allow_v1)
        return false;
      crd.seekrel(-int32_t(PACK_HEADER_SIZE));
      return read_dxp_v1_header(pack, crd, file_size);
    case 2: return read_dxp_body(pack, crd, hdr, file_size, DXP_V2);
    case 3: return read_dxp_body(pack, crd, hdr, file_size, DXP_V3);
  }
  logwarn("resUpd: %s: unknown version %u (dxp)", crd.getTargetName(), hdr[1]);
  return false;
}

bool read_dxp_v1_header(LoadedResPack &pack, IGenLoad &crd, int64_t file_size)
{
  uint32_t hdr[4];
  if (!read_pack_header_words(crd, hdr, DXP_V1.text) || hdr[0] != DXP_LABEL || hdr[1] != 1)
    return false;
  return read_dxp_body(pack, crd, hdr, file_size, DXP_V1);
}
