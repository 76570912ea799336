// Whole-file reading and writing for the value-tree codecs, kept to the
// shape of the library's file utilities so that their callers can move to
// those unchanged.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

// The whole file; false when it cannot be opened or read.
bool ov_codec_read_file(const char *path, std::vector<uint8_t> &out);
// Replaces the file with the bytes; false on any failure.
bool ov_codec_write_file(const char *path, const std::string &bytes);
