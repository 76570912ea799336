// Finding entries of an old pack by name. The first search of a pack builds
// its name index (entry indices in byte order of their names); entries
// stored without a name are never found.
#pragma once

#include "resPack.h"

#include <stddef.h>

// The entry whose name is exactly `name`, or -1.
int find_res_pack_entry(LoadedResPack &pack, const char *name);
// A texture stored under the base name `base` (its first `len` bytes), bare
// or followed by texture options ("base?..."), or -1. Several stored names
// may fit; any of them is returned.
int find_res_pack_texture(LoadedResPack &pack, const char *base, size_t len);
