/*
 * Hands the libFuzzer input unchanged to the shared bencode fuzz body.
 */
#include "../tests/bencodeFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_bencode(data, size);
  return 0;
}
