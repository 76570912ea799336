// Replays the saved fuzz corpora through the codecs: every input must read
// or be refused without a crash, a sanitizer report or a round-trip change.
#include "ov_codec_fuzz_entries.h"
#include "../../../engine/testSupport/fuzzCorpus.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(OvCodecFuzzCorpus, ReplaysWithoutFault)
{
  struct Target
  {
    const char *name;
    void (*entry)(const uint8_t *, size_t);
  } targets[] = {
    {"bencode", fuzz_bencode},
    {"json", fuzz_json},
  };
  for (const Target &t : targets)
  {
    std::vector<std::string> files = corpus_files(std::string(KV_FUZZ_CORPUS_DIR) + "/" + t.name);
    EXPECT_FALSE(files.empty()) << t.name;
    replay_corpus(files, t.entry);
  }
}
