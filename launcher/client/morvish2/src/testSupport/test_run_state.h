// A run state of the test's own, made as the launcher's entry makes its one
// and handed to the components under test as the entry hands it down; the
// exit code starts at 0. The download projects keep the state they were
// made over, so the ones still known go with it.
#pragma once

#include "downloader_projects.h"
#include "run_state.h"

struct TestRunState : LauncherRunState
{
  TestRunState() { exitCode = 0; }
  ~TestRunState()
  {
    destroy_downloader_projects();
    exitCode = 0;
  }
  TestRunState(const TestRunState &) = delete;
  TestRunState &operator=(const TestRunState &) = delete;
};
