#include "logFuzzEntries.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

namespace
{
std::vector<std::string> corpus_files(const char *target)
{
  const std::string dir = std::string(KV_FUZZ_CORPUS_DIR) + "/" + target;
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

std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
} // namespace

TEST(LogFuzzCorpus, ReplaysWithoutFault)
{
  struct Target
  {
    const char *name;
    void (*entry)(const uint8_t *, size_t);
  } targets[] = {
    {"log_dump_masked", fuzz_log_dump_masked},
    {"file_version", fuzz_file_version},
  };
  for (const Target &t : targets)
  {
    const std::vector<std::string> files = corpus_files(t.name);
    EXPECT_FALSE(files.empty()) << t.name;
    for (const std::string &f : files)
    {
      const std::string bytes = read_file(f);
      SCOPED_TRACE(f);
      t.entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
  }
}
