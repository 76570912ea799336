// Replays the saved fuzz corpus of format: every input must format or be
// refused without a crash or a sanitizer report.
#include "format_fuzz_entry.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(FormatFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {{"format", fuzz_format}});
}
