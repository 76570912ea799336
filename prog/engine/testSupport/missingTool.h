// Tests that need a program or a Python module which scripts/setup.sh
// installs. Without it a developer's run skips the test; a CI run (CI=true,
// as scripts/test.sh sets after the setup) fails it, since there a missing
// tool means the setup is incomplete and the test would guard nothing.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

inline bool kv_tools_required()
{
  const char *ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

// Ends the running test for a missing tool; `what` names it.
#define KV_SKIP_MISSING_TOOL(what)                                 \
  do                                                               \
  {                                                                \
    if (kv_tools_required())                                       \
      FAIL() << what << " is missing (scripts/setup.sh installs it)"; \
    else                                                           \
      GTEST_SKIP() << what << " is missing (scripts/setup.sh installs it)"; \
  } while (0)
