/*
 * Passes each input from libFuzzer unchanged to fuzz_file_version.
 */
#include "../tests/logFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_file_version(data, size);
  return 0;
}
