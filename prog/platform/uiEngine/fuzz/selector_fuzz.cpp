/*
 * Passes each libFuzzer input unchanged to the selector checks, which abort on a broken promise.
 */
#include "../tests/ui_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_selector(data, size);
  return 0;
}
