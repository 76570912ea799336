// Replays the saved corpus of the view's messages: every input names an
// element or none without a crash, a sanitizer report or a broken invariant.
#include "view_fuzz_entries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

TEST(ViewFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {{"view_message", fuzz_view_message}});
}
