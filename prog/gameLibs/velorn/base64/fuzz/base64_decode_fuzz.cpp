/*
 * Runs the shared base64 checks on one libFuzzer input; a mismatch aborts.
 */
#include "../tests/base64FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_base64_decode(data, size);
  return 0;
}
