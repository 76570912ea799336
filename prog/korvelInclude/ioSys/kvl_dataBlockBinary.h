// Readers of the binary forms of a DataBlock tree.
#pragma once

#include <stdint.h>

class DataBlock;
class HashNameMap;
class IGenLoad;
class IGenSave;
struct SharedHashNameMap;

namespace dblk
{
// Varints: 7-bit groups, least significant first, bit 7 set on every byte but
// the last. A reader stops after 5 bytes (3 for 16-bit numbers) even when bit
// 7 is still set. Readers throw IGenLoad::LoadException at the stream's end.
uint32_t read_varint32(IGenLoad &cr);
uint32_t read_varint16(IGenLoad &cr);
void write_varint(IGenSave &cwr, uint32_t v);

// The name-map form: varint count N, then (N > 0) varint pool size P and P
// bytes holding the N names in id order, each ended by a zero byte. The
// reader clears `names` first; false on a malformed form or a short stream.
// A repeated name is logged and keeps its own id, which resolves to the text
// but is not found by lookups. `out_id`, when given, receives the table's
// identifier: equal tables give equal identifiers within one process, and
// it is never 0.
bool read_names_base(IGenLoad &cr, HashNameMap &names, uint64_t *out_id = nullptr);
// False when the stream fails; the identifier is that of the reader.
bool write_names_base(IGenSave &cwr, const HashNameMap &names, uint64_t *out_id = nullptr);

// The binary dump: the tree's own name map, then varint block, param and
// data-area counts, the data area (texts, wider values), 8-byte param records
// and varint block records listed breadth-first. `indexed` writes form 06
// (identical runs of params stored once) instead of the sequential form.
// Names in `shared` are referred to by id and not written; an unnamed param
// is stored with the name id DataBlock::maxParamNameId, which no name has.
// False when the stream fails; false with nothing written (logged) for a
// tree that nests deeper than the reader takes (DataBlock::maxNestingDepth),
// here and in the two writers below.
bool save_to_bin_stream(const DataBlock &blk, IGenSave &cwr, const SharedHashNameMap *shared = nullptr,
  bool indexed = false);
// The dump alone, numbering names as the tree `names_of` does (its shared
// map's names, then its own); false when the tree uses a name `names_of`
// lacks, or the stream fails.
bool save_to_bin_stream_without_names(const DataBlock &blk, const DataBlock &names_of, IGenSave &cwr,
  bool indexed = false);
// The form the system writes: the byte 01, then the sequential dump.
bool save_to_stream(const DataBlock &blk, IGenSave &cwr);
// Replaces the tree's content with a dump read from the stream (what follows
// the form's leading byte). The dump is used in place: one allocation holds
// the tree's new shared record and its read-only area, and the tree's blocks
// read their params, texts and children there until they are changed. Ids
// below the shared map's count name its texts; the tree keeps a reference on
// the map. Every count, offset, text and block link is checked first; a
// malformed dump is reported through the tree's error reporting (sequential
// dumps) and gives false, leaving the tree empty with its flags.
bool load_binary_dump(DataBlock &blk, IGenLoad &cr, SharedHashNameMap *shared = nullptr, bool indexed = false);

// Reads the content of a BBF3 stream (what follows its 12-byte header) into
// `blk`, adding every param and block to the tree's owned storage. Reports
// malformed tables and too deep nesting through the tree's error reporting;
// false on any failure, including a short read (nothing is thrown). The
// caller checks that the stream then stands at the header's content end.
bool load_bbf3(DataBlock &blk, IGenLoad &cr);
} // namespace dblk
