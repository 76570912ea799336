/*
 * Passes one libFuzzer input to the shared fuzz_loc_format entry.
 */
#include "../tests/localizeFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_loc_format(data, size);
  return 0;
}
