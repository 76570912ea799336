/*
 * Passes each input from libFuzzer unchanged to fuzz_ov_url.
 */
#include "../tests/ov_textFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_ov_url(data, size);
  return 0;
}
