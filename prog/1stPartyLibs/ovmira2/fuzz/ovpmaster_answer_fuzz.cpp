/*
 * Passes each input from libFuzzer unchanged to fuzz_ovpmaster_answer.
 */
#include "../tests/ov_httpFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_ovpmaster_answer(data, size);
  return 0;
}
