// Waiting in tests for what another thread or process does: polls a
// condition every millisecond until it holds or the limit passed.
#pragma once

#include <chrono>
#include <thread>

template <class C>
bool eventually(C cond, std::chrono::milliseconds limit = std::chrono::milliseconds(2000))
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end)
  {
    if (cond())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}
