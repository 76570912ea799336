/*
 * Hands each libFuzzer input to fuzz_registry_load and always returns 0.
 */
#include "../tests/registryFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_registry_load(data, size);
  return 0;
}
