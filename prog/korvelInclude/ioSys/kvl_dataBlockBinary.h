// Readers of the binary forms of a DataBlock tree.
#pragma once

class DataBlock;
class IGenLoad;

namespace dblk
{
// Reads the content of a BBF3 stream (what follows its 12-byte header) into
// `blk`, adding every param and block to the tree's owned storage. Reports
// malformed tables and too deep nesting through the tree's error reporting;
// false on any failure, including a short read (nothing is thrown). The
// caller checks that the stream then stands at the header's content end.
bool load_bbf3(DataBlock &blk, IGenLoad &cr);
} // namespace dblk
