/*
 * Passes each libFuzzer input to fuzz_format, which the tests folder declares.
 */
#include "../tests/format_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_format(data, size);
  return 0;
}
