// libFuzzer target of the .blk text parser (-DKV_FUZZ=ON with clang).
#include "../tests/blkTextFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  blk_text_fuzz_one(data, size);
  return 0;
}
