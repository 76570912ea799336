// Replays the saved corpora of the launcher's fuzz targets.
#include "launcher_fuzz_entries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

TEST(LauncherFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"ui_archive", fuzz_ui_archive},
    {"execute_rule", fuzz_execute_rule},
  });
}
