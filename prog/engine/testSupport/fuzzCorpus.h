// Replay of a saved fuzz corpus as an ordinary test: every file of the
// target's folder goes through the fuzz entry, under a trace naming it, so a
// crash or sanitizer report points at the input.
#pragma once

#include "wholeFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <initializer_list>
#include <stdint.h>
#include <string>
#include <vector>

// The files of a corpus folder (hidden ones left out); empty when the folder
// cannot be read.
inline std::vector<std::string> corpus_files(const std::string &dir)
{
  std::vector<std::string> files;
  if (DIR *d = opendir(dir.c_str()))
  {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

inline void replay_corpus(const std::vector<std::string> &files, void (*entry)(const uint8_t *, size_t))
{
  for (const std::string &f : files)
  {
    const std::string bytes = read_file(f);
    SCOPED_TRACE(f);
    entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  }
}

struct FuzzTarget
{
  const char *name;
  void (*entry)(const uint8_t *, size_t);
};

// Replays the folder of each target below `root`; an empty or missing folder
// fails the test, as a replay of nothing guards nothing.
inline void replay_corpora(const std::string &root, std::initializer_list<FuzzTarget> targets)
{
  for (const FuzzTarget &t : targets)
  {
    const std::vector<std::string> files = corpus_files(root + "/" + t.name);
    EXPECT_FALSE(files.empty()) << t.name;
    replay_corpus(files, t.entry);
  }
}
