// Whole-file reads for the text loaders: the loaded file and its includes.
#pragma once

#include <string>

namespace dblk
{
enum class FileReadResult
{
  OK,
  CANNOT_OPEN,
  NO_SIZE,     // the size could not be taken
  SHORT_READ,  // fewer bytes than the size arrived
};
// Reads the whole regular file `name` into `out`.
FileReadResult read_whole_file(const char *name, std::string &out);
} // namespace dblk
