// Milliseconds since a steady-clock time: the bound of the net tests' waits
// and the measure of a ping's time-out.
#pragma once

#include <chrono>

inline long msecSince(std::chrono::steady_clock::time_point t0)
{
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}
