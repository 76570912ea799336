/*
 * Holds the one shared copy of the patch counters; being atomic, they need no lock between worker
 * and scripts.
 */
#include "respatch_progress.h"

std::atomic<int32_t> respatch_step{0};
std::atomic<int32_t> respatch_steps{0};
