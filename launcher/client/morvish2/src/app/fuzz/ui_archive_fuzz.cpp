/*
 * Passes each input from libFuzzer to the UI archive's fuzz entry.
 */
#include "launcher_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_ui_archive(data, size);
  return 0;
}
