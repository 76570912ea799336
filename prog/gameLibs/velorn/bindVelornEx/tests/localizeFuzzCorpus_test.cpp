// Replays the saved fuzz corpus through the loc formatter.
#include "localizeFuzzEntries.h"

#include <fuzzCorpus.h>

#include <gtest/gtest.h>

TEST(LocalizeFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {{"loc_format", fuzz_loc_format}});
}
