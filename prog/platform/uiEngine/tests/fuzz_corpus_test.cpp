// Replays the saved fuzz corpora: every input must load or be refused
// without a crash, a sanitizer report or a broken invariant.
#include "ui_fuzz_entries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

TEST(UiFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"html", fuzz_html},
    {"selector", fuzz_selector},
    {"style", fuzz_style},
  });
}
