/*
 * Hands each libFuzzer input unchanged to the item-answer fuzz entry.
 */
#include "../tests/ov_sessionFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_item_answer(data, size);
  return 0;
}
