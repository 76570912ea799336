#include "../tests/fuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_stream_load(data, size);
  return 0;
}
