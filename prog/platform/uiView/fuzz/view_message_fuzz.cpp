/*
 * Hands each libFuzzer input to the entry the corpus test replays.
 */
#include "../tests/view_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_view_message(data, size);
  return 0;
}
