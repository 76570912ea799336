/*
 * Hands each libFuzzer input unchanged to the agent target's fuzz entry.
 */
#include "../tests/agent_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_agent_target(data, size);
  return 0;
}
