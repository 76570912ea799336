/*
 * Passes each libFuzzer input to fuzz_readobject from the tests folder.
 */
#include "../tests/serializationFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_readobject(data, size);
  return 0;
}
