// Replays the text-parser fuzz corpus kept in the repository as an ordinary
// test, so that every input the fuzzer once found interesting keeps passing.
#include "blkTextFuzzBody.h"

#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

namespace
{
TEST(BlkTextCorpus, EveryKeptInputParsesWithoutFaultAndRoundTrips)
{
  // The data folder's name is absolute, unlike __FILE__ in a build tree inside the sources.
  const std::string dir = KV_TEST_DATA_DIR "/../../fuzz/corpus";
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  std::vector<std::string> files;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      files.push_back(dir + "/" + e->d_name);
  closedir(d);
  ASSERT_GT(files.size(), 10u);
  for (const std::string &f : files)
  {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(f);
    blk_text_fuzz_one(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  }
}
} // namespace
