/*
 * Passes each libFuzzer input to fuzz_rex from the tests folder.
 */
#include "../tests/rexFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_rex(data, size);
  return 0;
}
