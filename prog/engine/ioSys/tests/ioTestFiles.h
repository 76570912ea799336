// Files and command-line tools for the stream tests: a private temporary
// folder, whole-file reads and writes, and deterministic sample texts.
#pragma once

#include <wholeFile.h>
#include <tempDir.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

inline void write_file(const std::string &name, const std::string &data)
{
  FILE *f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// Runs a shell command; true when it exited with 0.
inline bool run_tool(const std::string &cmd) { return system((cmd + " 2>/dev/null").c_str()) == 0; }

// Words from a small vocabulary picked by a linear congruential generator:
// compressible like configuration text, different for every seed.
inline std::string sample_text(size_t size, uint32_t seed)
{
  static const char *words[] = {"block", "param", "name:t=", "\"value\"", "size:i=", "42", "pos:p3=", "1.5, 2, 3",
    "{", "}", "\n", "  ", "enabled:b=yes", "color:c=255,0,0,255", "include", "ui/main.blk"};
  std::string out;
  out.reserve(size + 32);
  while (out.size() < size)
  {
    seed = seed * 1103515245u + 12345u;
    out += words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
    out += ' ';
  }
  out.resize(size);
  return out;
}
