// Replays the saved fuzz corpora: every input must read or be refused
// without a crash, a sanitizer report or a broken promise of the reader.
#include "ovd_fuzzActions.h"
#include "ovd_fuzzEntries.h"
#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(OvloadFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"ovd_parse_ovp", fuzz_parse_ovp},
    {"ovd_update_list", fuzz_update_list},
    {"ovd_store_record", fuzz_store_record},
    {"ovd_actions", fuzz_actions},
    {"ovd_resume", fuzz_resume},
    {"ovd_agent_target", fuzz_agent_target},
    {"ovd_zip_entries", fuzz_zip_entries},
  });
}
