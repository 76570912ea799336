// Replays the saved fuzz corpus of the regex engine: every input must
// compile or be refused, and match or not, without a crash or a sanitizer
// report.
#include "rexFuzzEntry.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(RexFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {{"rex", fuzz_rex}});
}
