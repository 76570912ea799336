// The version of one of our programs, read from an ELF note that the program
// carries: owner "KORVEL", type 1, four little-endian 32-bit numbers (major,
// minor, build, revision). A program gets the note with KV_FILE_VERSION_NOTE
// in one of its sources; the reader looks through every note section of a
// 64-bit little-endian ELF file.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct FileVersion
{
  uint32_t major, minor, build, revision;
};

struct KvVersionNote
{
  uint32_t nameSize, descSize, type;
  char name[8];
  uint32_t version[4];
};

#define KV_FILE_VERSION_NOTE(maj, min, bld, rev)                                                       \
  __attribute__((section(".note.korvel.version"), used, aligned(4))) static const KvVersionNote       \
    kv_file_version_note = {7, 16, 1, "KORVEL", {maj, min, bld, rev}}

enum FileVersionStatus
{
  FILE_VERSION_OK = 0,
  FILE_VERSION_OPEN_FAILED = 1, // the file cannot be opened or sized; errno says why
  FILE_VERSION_READ_FAILED = 2, // a read failed or the file is no ELF file of ours
  FILE_VERSION_NO_NOTE = 3,     // a readable ELF file without a version note
};

// Reads the version of the file at the UTF-8 path; `out` is written only on
// FILE_VERSION_OK. Opening blocks as the file system does (a FIFO without a
// writer blocks for good), so callers that must not hang use a time limit.
FileVersionStatus file_version_read(const char *path, FileVersion &out);

// The same over a file image in memory (any bytes: never reads outside them).
FileVersionStatus file_version_parse(const void *data, size_t size, FileVersion &out);
