// Replays the saved fuzz corpus of DataBlock.loadFromText.
#include "vbindDataBlock_fuzz_entries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(DataBlockFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {{"load_from_text", fuzz_blk_load_from_text}});
}
