/*
 * Passes one libFuzzer input to the shared regexp2 fuzz entry.
 */
#include "../tests/regexp2FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_regexp2(data, size);
  return 0;
}
