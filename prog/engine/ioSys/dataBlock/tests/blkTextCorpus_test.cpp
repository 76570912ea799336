// Replays the text-parser fuzz corpus kept in the repository as an ordinary
// test, so that every input the fuzzer once found interesting keeps passing.
#include "blkTextFuzzBody.h"
#include <fuzzCorpus.h>

#include <string>
#include <vector>

namespace
{
TEST(BlkTextCorpus, EveryKeptInputParsesWithoutFaultAndRoundTrips)
{
  const std::vector<std::string> files = corpus_files(KV_FUZZ_CORPUS_DIR);
  ASSERT_GT(files.size(), 10u) << KV_FUZZ_CORPUS_DIR;
  replay_corpus(files, blk_text_fuzz_one);
}
} // namespace
