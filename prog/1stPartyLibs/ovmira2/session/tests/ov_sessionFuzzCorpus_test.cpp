// Replays the saved corpora of the session's answer fuzz targets.
#include "ov_sessionFuzzEntries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(OvSessionFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"login_answer", fuzz_login_answer},
    {"token_answer", fuzz_token_answer},
    {"item_answer", fuzz_item_answer},
    {"purchase_answer", fuzz_purchase_answer},
    {"version_answer", fuzz_version_answer},
  });
}
