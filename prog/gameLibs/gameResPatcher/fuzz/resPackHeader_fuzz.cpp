/*
 * Hands the fuzzer's bytes to the shared pack-header fuzz entry.
 */
#include "../tests/resPackFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_res_pack_headers(data, size);
  return 0;
}
