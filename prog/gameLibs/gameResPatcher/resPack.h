// A pack file as the patcher sees it: its header blob (the 16-byte header and
// the header data, copied byte for byte into a new pack) and the entries the
// header describes. Entry names point into the blob, so they live exactly as
// long as the record.
//
// Game-resource pack (grp), all words little-endian 32-bit:
//   header: label "GRP2"/"GRP3", a word kept as is, header-data size, file
//   size - 16; header data: (offset, count) pairs at words 0, 4 and 8 for the
//   name, resource and reference tables, offsets counted from the file start.
// Texture pack (dxp): label "DxP2", version (1, 2 or 3), a word kept as is,
//   header-data size; versions 2 and 3 keep (offset, count) pairs at words 0,
//   4 and 8 for names, texture headers and data records, offsets counted from
//   the header data; version 1 keeps them at words 0, 2 and 4.
#pragma once

#include <ioSys/kvl_genIo.h>

#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

struct ResPackEntry
{
  const char *name = nullptr; // null: stored without a name
  uint32_t dataOfs = 0;       // from the start of the file
  uint32_t dataSize = 0;
  // Textures only: what decides whether old data fits a new texture.
  uint32_t texFormat = 0;
  uint16_t texWidth = 0, texHeight = 0;
};

// A reference record of a grp; GRP2's wider records are read into the same form.
struct GrpReference
{
  uint32_t word0 = 0;
  int16_t nameIndex = -1;
  uint16_t count = 0;
  uint32_t listOfs = 0;
  bool operator==(const GrpReference &) const = default;
};

struct LoadedResPack
{
  std::string path;             // the listed path ("cache.bin" dropped), normalised
  std::unique_ptr<uint8_t[]> headerBlob;
  uint32_t headerBlobSize = 0;  // grp: padded to 16 bytes
  int64_t fileSize = 0;         // of the whole pack
  std::vector<ResPackEntry> entries;
  std::vector<GrpReference> references;
  // Entry indices in name order, built by the first search (resPackIndex.h).
  std::vector<int> nameIndex;
};

// Each reads one pack's header from `crd` (positioned at the pack's start)
// into `pack`. `file_size` is -1 when unknown (a header copy inside an
// image). False, logged unless the label is not the kind's, when the pack
// must be dropped. A dxp of version 1 is read only when `allow_v1`.
bool read_grp_header(LoadedResPack &pack, IGenLoad &crd, int64_t file_size);
bool read_dxp_header(LoadedResPack &pack, IGenLoad &crd, int64_t file_size, bool allow_v1);
bool read_dxp_v1_header(LoadedResPack &pack, IGenLoad &crd, int64_t file_size);
