// Replays the saved fuzz corpora of the JSON parser, writer and conversions.
#include "json_fuzz_entries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(JsonFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"text", fuzz_json_text},
    {"zstd", fuzz_json_zstd},
    {"roundtrip", fuzz_json_roundtrip},
    {"convert", fuzz_json_convert},
  });
}
