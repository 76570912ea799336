// libFuzzer target of the .blk text parser; build with buildBlkTextFuzz.sh.
#include "../tests/blkTextFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  blk_text_fuzz_one(data, size);
  return 0;
}
