// The fixture of the tests that run one project action on the test's
// thread: a loader that allows unsigned descriptions and keeps its store in
// a temporary folder, an installed TorrentGame and its project with a
// recording callback.
#pragma once

#include "ovd_loader.h"
#include "ovd_testLoader.h"
#include "ovd_project.h"
#include "ovd_recordingCallback.h"
#include "ovd_torrentGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

struct ActionTest : ::testing::Test
{
  ActionTest() { loader->setAllowUnsignedOvp(true); }
  ~ActionTest() override
  {
    project.reset();
    loader->release();
  }

  OvdProject &makeProject()
  {
    project = std::make_unique<OvdProject>(loader, game.name, game.dir.path, &cb);
    cb.take();
    return *project;
  }
  // Prepares and runs the action as the action thread does; false when the
  // preparation failed.
  static bool prepareAndRun(OvdProject::Action &action)
  {
    if (!action.prepare())
      return false;
    action.run();
    return true;
  }
  // The calls of the callback other than progress.
  std::vector<std::string> results()
  {
    std::vector<std::string> calls = cb.take();
    calls.erase(std::remove_if(calls.begin(), calls.end(), [](const std::string &c) { return c.rfind("progress", 0) == 0; }),
      calls.end());
    return calls;
  }

  TempFolder store;
  OvdLoader *loader = ovd_test_loader<OvdLoader>(store.path);
  TorrentGame game;
  RecordingCallback cb;
  std::unique_ptr<OvdProject> project;
};
