/*
 * Passes one libFuzzer input to the shared datablock text entry.
 */
#include "../tests/vbindDataBlock_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_blk_load_from_text(data, size);
  return 0;
}
