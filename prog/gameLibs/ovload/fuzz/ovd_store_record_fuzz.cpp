/*
 * Feeds each fuzzer input to fuzz_store_record; returning 0 reports it as processed.
 */
#include "../tests/ovd_fuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_store_record(data, size);
  return 0;
}
