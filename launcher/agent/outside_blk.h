// DataBlock text that comes from outside the program (target files, the
// settings file, a launcher's configuration): read within a size limit,
// parsed without includes (an include could pull in any file, or a device
// that never ends), every parse problem logged, never fatal.
#pragma once

#include <ioSys/kvl_dataBlock.h>
#include <ov_path.h>

#include <stddef.h>
#include <string>

// Parses `len` bytes into the root `blk`; `name` names them in messages.
bool parse_outside_blk(DataBlock &blk, const char *text, size_t len, const char *name);
// Reads the file (refused, logged, beyond `max_bytes`) and parses it.
bool load_outside_blk(DataBlock &blk, const OvPath &path, size_t max_bytes);
// The text form of a tree, for writing it whole.
std::string outside_blk_text(const DataBlock &blk);
