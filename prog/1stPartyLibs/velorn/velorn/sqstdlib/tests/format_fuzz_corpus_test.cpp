// Replays the saved fuzz corpus of format: every input must format or be
// refused without a crash or a sanitizer report.
#include "format_fuzz_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(FormatFuzzCorpus, ReplaysWithoutFault)
{
  size_t replayed = 0;
  for (const auto &entry : std::filesystem::directory_iterator(std::string(KV_FUZZ_CORPUS_DIR) + "/format"))
  {
    std::ifstream f(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    fuzz_format(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    replayed++;
  }
  EXPECT_GT(replayed, 0u);
}
