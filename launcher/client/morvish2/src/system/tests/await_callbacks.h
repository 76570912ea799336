// Runs the script-callback queue on the test's main thread until a
// condition holds, as the launcher's main loop would between its waits.
#pragma once

#include "script_cb.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// False when the condition still fails after `limit_ms`.
inline bool run_callbacks_until(const std::function<bool()> &done, int limit_ms = 10000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;)
  {
    while (ScriptCbQueue::instance().process())
    {}
    if (done())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs callbacks until the text is logged (since the log's mark); the log
// is shown when it does not come.
inline ::testing::AssertionResult log_shows(const std::string &text, int limit_ms = 10000)
{
  if (run_callbacks_until([&] { return TestLogFile::instance().since().find(text) != std::string::npos; }, limit_ms))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << TestLogFile::instance().since();
}
