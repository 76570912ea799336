// Replays the saved corpora of the self-updater's fuzz targets.
#include "bootrel_fuzz_entries.h"

#include <fuzzCorpus.h>

#include <gtest/gtest.h>

TEST(BootrelFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"unpack_archive", fuzz_unpack_archive},
    {"deploy_journal", fuzz_deploy_journal},
    {"remove_patterns", fuzz_remove_patterns},
    {"desktop_exec", fuzz_desktop_exec},
  });
}
