// Replays the saved fuzz corpus of the regex engine: every input must
// compile or be refused, and match or not, without a crash or a sanitizer
// report.
#include "rexFuzzEntry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(RexFuzzCorpus, ReplaysWithoutFault)
{
  std::string dir = std::string(KV_FUZZ_CORPUS_DIR) + "/rex";
  int files = 0;
  if (DIR *d = opendir(dir.c_str()))
  {
    while (dirent *e = readdir(d))
    {
      if (e->d_name[0] == '.')
        continue;
      std::string path = dir + "/" + e->d_name;
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      std::string input = bytes.str();
      SCOPED_TRACE(path);
      fuzz_rex(reinterpret_cast<const uint8_t *>(input.data()), input.size());
      files++;
    }
    closedir(d);
  }
  EXPECT_GT(files, 0);
}
