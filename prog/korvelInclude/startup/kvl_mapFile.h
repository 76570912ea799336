// Read-only views of files.
#pragma once

#include <osApiWrappers/kvl_files.h>

#include <stdint.h>

// Maps `length` bytes (0: to the end) from `offset` of an open file
// read-only and returns the view; `out_size` gets the file's size. A memory
// file gives its own data plus the offset without a mapping. Null for a null
// handle, an empty file, an offset at or beyond the end, or a failed mapping.
const void *map_file_readonly(df_handle h, int64_t &out_size, int64_t length = 0, int64_t offset = 0);
// Releases a view from map_file_readonly; pointers that are no view (memory
// file data) are left alone.
void unmap_file(const void *p);
