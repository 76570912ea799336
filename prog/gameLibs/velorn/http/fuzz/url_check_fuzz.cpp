/*
 * Hands each input generated by libFuzzer to the shared fuzz_url_check entry.
 */
#include "../tests/http_url_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_url_check(data, size);
  return 0;
}
