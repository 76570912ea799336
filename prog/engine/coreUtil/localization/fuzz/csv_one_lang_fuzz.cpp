/*
 * Passes each libFuzzer input on unchanged and reports 0.
 */
#include "../tests/locFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_csv_one_lang(data, size);
  return 0;
}
