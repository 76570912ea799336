// Replays the saved fuzz corpus of format: every input must format or be
// refused without a crash or a sanitizer report.
#include "format_fuzz_entry.h"
#include "../../../../../engine/testSupport/fuzzCorpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(FormatFuzzCorpus, ReplaysWithoutFault)
{
  const std::vector<std::string> files = corpus_files(std::string(KV_FUZZ_CORPUS_DIR) + "/format");
  replay_corpus(files, fuzz_format);
  EXPECT_GT(files.size(), 0u);
}
