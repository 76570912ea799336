/*
 * Hands each input that libFuzzer generates to the shared entry fuzz_json_convert.
 */
#include "../tests/json_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_json_convert(data, size);
  return 0;
}
