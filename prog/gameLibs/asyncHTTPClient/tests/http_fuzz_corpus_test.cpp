// Replays the saved corpus of the response-header parser's fuzz target.
#include "http_fuzz_entries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(HttpFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {{"response_headers", fuzz_response_headers}});
}
