// Source file names as the log and the fatal report show them: the leading
// "./", "../" and separators that build systems put before a path dropped.
#pragma once

inline const char *skip_source_path_prefix(const char *file)
{
  while (file && (*file == '.' || *file == '/' || *file == '\\'))
    file++;
  return file;
}
