/*
 * Passes one libFuzzer input to the shared UTF-8 fuzz entry.
 */
#include "../tests/utf8FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_utf8(data, size);
  return 0;
}
