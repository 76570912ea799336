// Replays the saved fuzz corpora through the codecs: every input must read
// or be refused without a crash, a sanitizer report or a round-trip change.
#include "ov_codec_fuzz_entries.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fstream>
#include <iterator>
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

TEST(OvCodecFuzzCorpus, ReplaysWithoutFault)
{
  struct Target
  {
    const char *name;
    void (*entry)(const uint8_t *, size_t);
  } targets[] = {
    {"bencode", fuzz_bencode},
    {"json", fuzz_json},
  };
  for (const Target &t : targets)
  {
    std::vector<std::string> files = corpus_files(t.name);
    EXPECT_FALSE(files.empty()) << t.name;
    for (const std::string &f : files)
    {
      std::ifstream in(f, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(f);
      t.entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
  }
}
