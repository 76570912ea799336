/*
 * Feeds fuzzer inputs to the deployment journal check, with logging silenced beforehand.
 */
#include "../tests/bootrel_fuzz_entries.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_deploy_journal(data, size);
  return 0;
}
