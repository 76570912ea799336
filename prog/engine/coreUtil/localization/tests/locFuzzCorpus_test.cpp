// Replays the saved fuzz corpora through the localization parsers: every
// input must parse or be refused without a crash or a sanitizer report.
#include "locFuzzEntries.h"

#include <fuzzCorpus.h>

#include <gtest/gtest.h>

TEST(LocFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"csv_one_lang", fuzz_csv_one_lang},
    {"csv_full", fuzz_csv_full},
    {"line_breaks", fuzz_line_breaks},
  });
}
