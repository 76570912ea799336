// Replays the saved corpora of the UTF and URL fuzz targets: every input
// must hold the properties the targets check.
#include "ov_textFuzzEntries.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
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
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

std::vector<uint8_t> read_all(const std::string &name)
{
  std::vector<uint8_t> bytes;
  if (FILE *f = fopen(name.c_str(), "rb"))
  {
    uint8_t buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
      bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
  }
  return bytes;
}
} // namespace

TEST(OvTextFuzzCorpus, ReplaysWithoutFault)
{
  const struct
  {
    const char *name;
    void (*entry)(const uint8_t *, size_t);
  } targets[] = {{"ov_utf", fuzz_ov_utf}, {"ov_url", fuzz_ov_url}};
  for (const auto &t : targets)
  {
    const std::vector<std::string> files = corpus_files(t.name);
    EXPECT_FALSE(files.empty()) << t.name;
    for (const std::string &file : files)
    {
      SCOPED_TRACE(file);
      const std::vector<uint8_t> bytes = read_all(file);
      t.entry(bytes.data(), bytes.size());
    }
  }
}
