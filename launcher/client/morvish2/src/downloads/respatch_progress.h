// How far the running game-resource patch has come: the record it works on
// (counting from 1) and the number of records. Both are 0 before any patch.
// The package-description update writes them on its worker; scripts read
// them on the main thread.
#pragma once

#include <atomic>
#include <stdint.h>

extern std::atomic<int32_t> respatch_step;
extern std::atomic<int32_t> respatch_steps;
