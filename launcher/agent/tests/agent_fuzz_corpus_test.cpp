// Replays the saved fuzz corpora: every input must load or be refused
// without a crash, a sanitizer report or a broken promise of the reader.
#include "agent_fuzz_entries.h"

#include <fuzzCorpus.h>

#include <gtest/gtest.h>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

TEST(AgentFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {
    {"agent_target", fuzz_agent_target},
    {"agent_launcher_archive", fuzz_agent_launcher_archive},
    {"agent_bus", fuzz_agent_bus},
  });
}
