// Whole-file reads for the test and benchmark programs, which load their
// inputs into memory before handing them to the code under test.
#pragma once

#include <stdio.h>
#include <string>

// Everything left to read from an open stream (a file or a pipe).
inline std::string read_stream(FILE *f)
{
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  return out;
}

// The bytes of a file; empty when it cannot be opened.
inline std::string read_file(const std::string &path)
{
  std::string out;
  if (FILE *f = fopen(path.c_str(), "rb"))
  {
    out = read_stream(f);
    fclose(f);
  }
  return out;
}

// What a shell command prints on its standard output; empty when it cannot
// be started.
inline std::string command_output(const std::string &cmd)
{
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r"))
  {
    out = read_stream(p);
    pclose(p);
  }
  return out;
}
