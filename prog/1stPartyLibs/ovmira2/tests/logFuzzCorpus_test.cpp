// Replays the saved corpora of the log-dump and version-note fuzz targets.
#include "logFuzzEntries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(LogFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"log_dump_masked", fuzz_log_dump_masked},
    {"file_version", fuzz_file_version},
  });
}
