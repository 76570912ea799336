// libFuzzer entry over the lexer and parser: any input must end in a tree or
// a reported error, never a crash or a leak. Build with build_fuzz.sh; the
// corpus beside it is replayed by the ordinary tests.
#include "../tests/fuzz_one_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  SQCompilation::fuzzOneInput(data, size);
  return 0;
}
