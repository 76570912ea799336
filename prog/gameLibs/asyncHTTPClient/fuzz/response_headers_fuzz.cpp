/*
 * Passes each libFuzzer input straight to fuzz_response_headers and reports it as handled.
 */
#include "../tests/http_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_response_headers(data, size);
  return 0;
}
