// Replays the saved corpora of the HTTP layer's fuzz targets.
#include "ov_httpFuzzEntries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(OvHttpFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"http_headers", fuzz_http_headers},
    {"ovpmaster_answer", fuzz_ovpmaster_answer},
    {"multipart", fuzz_multipart},
  });
}
