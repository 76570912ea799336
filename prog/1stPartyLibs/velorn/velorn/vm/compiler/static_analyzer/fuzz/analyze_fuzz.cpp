// libFuzzer entry over the static analyzer: any input the parser accepts
// must be analysed without a crash, a hang, a sanitizer report or a leak.
// Build with build_fuzz.sh; the corpus beside it is replayed by the
// ordinary tests.
#include "../tests/analyze_one_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // One VM for the whole run, as a host that analyses module after module.
  static SQCompilation::AnalysisFuzzVM vm;
  vm.analyzeOne(data, size);
  return 0;
}
