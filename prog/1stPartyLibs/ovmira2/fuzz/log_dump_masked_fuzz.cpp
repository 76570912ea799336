/*
 * Passes each input from libFuzzer unchanged to fuzz_log_dump_masked.
 */
#include "../tests/logFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_log_dump_masked(data, size);
  return 0;
}
