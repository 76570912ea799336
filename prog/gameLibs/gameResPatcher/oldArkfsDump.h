// Converting an arkfs dump of the older layout ("VOZA") into the current
// layout that load_arkfs_dump_from_mem reads.
//
// Old layout: a 16-byte header (label, a word copied to the new image, the
// data size, a packed flag that must be 0), then the data: (offset, count)
// of a table of word name offsets and (offset, count) of 8-byte entries
// (data offset, size), all offsets relative to the data; a negative name
// offset means no name.
// Written layout: the plain arkfs header, the 32-byte body header, 8-byte
// name records, 16-byte entry records, the names in table order, then the
// data of every entry of non-zero size in table order; an entry of size 0
// keeps its record with all words 0. No digest follows.
#pragma once

#include <stdint.h>
#include <vector>

// Replaces `out` with the converted dump of the file at `path`. False when
// the file cannot be read, is not an unpacked old dump, its tables or names
// leave its data, or memory runs out.
bool transcode_old_arkfs_dump(std::vector<uint8_t> &out, const char *path);
