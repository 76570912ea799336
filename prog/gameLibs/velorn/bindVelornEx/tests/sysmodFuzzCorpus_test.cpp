// Replays the saved fuzz corpora of regexp2 and utf8: every input must run
// through without a fault or a sanitizer report.
#include "regexp2FuzzEntry.h"
#include "utf8FuzzEntry.h"

#include <fuzzCorpus.h>

TEST(SysmodFuzzCorpus, ReplaysWithoutFault)
{
  replay_corpora(KV_TEST_SOURCE_DIR "/../fuzz/corpus", {{"regexp2", fuzz_regexp2}, {"utf8", fuzz_utf8}});
}
