// Replays the saved fuzz corpora through the codecs: every input must read
// or be refused without a crash, a sanitizer report or a round-trip change.
#include "ov_codec_fuzz_entries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(OvCodecFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"bencode", fuzz_bencode},
    {"json", fuzz_json},
  });
}
