// The script host over a file manager that holds a test's files; the
// queue, the shutdown event and the limits are as at process start again
// after each test.
#pragma once

#include "file_manager.h"
#include "native_modules.h"
#include "script_cb.h"
#include "script_host.h"
#include "launcher_run.h"
#include "log_file.h"
#include "test_run_state.h"

#include <osApiWrappers/kvl_threadId.h>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

inline std::vector<char> zipBytes(const LauncherFiles &files)
{
  const std::string path = "/tmp/launcher_host_" + std::to_string(getpid()) + ".zip";
  EXPECT_TRUE(write_zip(path, files));
  const std::string text = read_text(path);
  unlink(path.c_str());
  return std::vector<char>(text.begin(), text.end());
}

// The script host over a file manager that holds `files` and the test's
// run state; outside developer mode the manager asks before it mounts a
// folder.
class ScriptHostTest : public ::testing::Test
{
protected:
  void start(const LauncherFiles &files, bool developer = true)
  {
    init_main_thread_id();
    TestLogFile::instance().mark();
    fm = std::make_unique<FileManager>(false, developer);
    ASSERT_TRUE(fm->mountZipBuffer("", zipBytes(files), nullptr));
    state.fileManager = fm.get();
    ScriptCbQueue::instance().reopen();
    script_shutdown_event().reset();
    set_script_host_services(launcher_script_host_services(*fm, state));
  }
  void TearDown() override
  {
    if (script_vm())
      shutdown_script();
    ScriptCbQueue::instance().reopen();
    state.fileManager = nullptr;
    fm.reset();
    set_waitable_events_limit(WAITABLE_EVENTS_LIMIT_MS);
  }
  TestRunState state;
  std::unique_ptr<FileManager> fm;
};
