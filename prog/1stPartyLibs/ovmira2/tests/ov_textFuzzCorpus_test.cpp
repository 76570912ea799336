// Replays the saved corpora of the UTF and URL fuzz targets: every input
// must hold the properties the targets check.
#include "ov_textFuzzEntries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(OvTextFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"ov_utf", fuzz_ov_utf},
    {"ov_url", fuzz_ov_url},
  });
}
