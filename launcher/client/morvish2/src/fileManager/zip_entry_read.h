// Reading one zip entry whole into memory. The sizes an archive declares
// are outside input: the buffer grows with what the entry's stream really
// gives and never past a cap of the caller's, so a declared size of
// terabytes costs nothing and a small entry that claims to be huge is
// refused before anything is allocated for it.
#pragma once

#include <zip.h>

#include <stddef.h>
#include <stdint.h>
#include <vector>

// Reads the opened entry into `out`. False when it declares more than `cap`
// bytes, or its stream fails or ends before the declared count; `out` then
// holds what was read.
bool read_zip_stream(zip_file_t *entry, uint64_t declared_size, size_t cap, std::vector<char> &out);
