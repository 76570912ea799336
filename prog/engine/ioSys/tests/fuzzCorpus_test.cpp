// Replays the saved fuzz corpora through the loaders: every input must load
// or be refused without a crash or a sanitizer report.
#include "fuzzEntries.h"
#include "ioTestFiles.h"
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <string>
#include <vector>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

static std::vector<std::string> corpus_files(const char *target)
{
  std::string dir = std::string(KV_FUZZ_CORPUS_DIR) + "/" + target;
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

TEST(FuzzCorpus, ReplaysWithoutFault)
{
  struct Target
  {
    const char *name;
    void (*entry)(const uint8_t *, size_t);
  } targets[] = {
    {"arkfs_load", fuzz_arkfs_load},
    {"binary_dump", fuzz_binary_dump},
    {"bbf3", fuzz_bbf3},
    {"stream_load", fuzz_stream_load},
  };
  for (const Target &t : targets)
  {
    std::vector<std::string> files = corpus_files(t.name);
    EXPECT_FALSE(files.empty()) << t.name;
    for (const std::string &f : files)
    {
      std::string bytes = read_file(f);
      SCOPED_TRACE(f);
      t.entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
  }
}
