// Replays the saved fuzz corpora through the loaders: every input must load
// or be refused without a crash or a sanitizer report.
#include "fuzzEntries.h"
#include "../../testSupport/fuzzCorpus.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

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
    std::vector<std::string> files = corpus_files(std::string(KV_FUZZ_CORPUS_DIR) + "/" + t.name);
    EXPECT_FALSE(files.empty()) << t.name;
    replay_corpus(files, t.entry);
  }
}
