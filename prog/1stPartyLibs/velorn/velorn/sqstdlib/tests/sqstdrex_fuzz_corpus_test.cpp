// Replays the saved fuzz corpus of the regex engine: every input must
// compile or be refused, and match or not, without a crash or a sanitizer
// report.
#include "rexFuzzEntry.h"
#include "../../../../../engine/testSupport/fuzzCorpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(RexFuzzCorpus, ReplaysWithoutFault)
{
  const std::vector<std::string> files = corpus_files(std::string(KV_FUZZ_CORPUS_DIR) + "/rex");
  replay_corpus(files, fuzz_rex);
  EXPECT_GT(files.size(), 0u);
}
