/*
 * Feeds each fuzzer input to fuzz_actions; returning 0 reports it as processed.
 */
#include "../tests/ovd_fuzzActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_actions(data, size);
  return 0;
}
