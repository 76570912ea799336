#include "../tests/fuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_bbf3(data, size);
  return 0;
}
