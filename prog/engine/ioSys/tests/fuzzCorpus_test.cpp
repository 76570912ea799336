// Replays the saved fuzz corpora through the loaders: every input must load
// or be refused without a crash or a sanitizer report.
#include "fuzzEntries.h"
#include <fuzzCorpus.h>
#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(FuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"arkfs_load", fuzz_arkfs_load},
    {"binary_dump", fuzz_binary_dump},
    {"bbf3", fuzz_bbf3},
    {"stream_load", fuzz_stream_load},
  });
}
