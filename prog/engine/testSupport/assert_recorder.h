// Records the VM's internal assertion reports instead of ending the test.
#pragma once

#include <util/kvl_fatal.h>
#include <string>
#include <vector>

// Swaps the global assertion hook for one that stores each report, and puts the earlier hook back
// at scope end; constructing another recorder clears the shared list.
struct AssertRecorder
{
  // Static because the hook is a plain function pointer, so its lambda can capture nothing.
  static inline std::vector<std::string> reports; // "function: expression"
  bool (*previous)(bool, const char *, int, const char *, const char *, const char *, const KorvelSafeArg *, int);

  AssertRecorder() : previous(assert_failure_hook)
  {
    reports.clear();
    assert_failure_hook = [](bool, const char *, int, const char *func, const char *expr, const char *,
                            const KorvelSafeArg *, int) {
      reports.push_back(std::string(func) + ": " + expr);
      return false;
    };
  }
  ~AssertRecorder() { assert_failure_hook = previous; }
};
