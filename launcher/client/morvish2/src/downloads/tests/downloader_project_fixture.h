// A script VM on the test's thread, the fake download loader as the test's
// run state's loader, and closures that note their calls in the root array
// `calls` as "name:argument" ("name:-" without one). Every project made
// during a test is destroyed after it.
#pragma once

#include "downloader_projects.h"
#include "script_cb.h"
#include "fake_download_engine.h"
#include "log_file.h"
#include "test_run_state.h"
#include "test_vm.h"

#include <window_messages.h>

#include <vbind/vbindObject.h>

#include <gtest/gtest.h>

// A list as the engine hands one to a notification.
class TestStrings final : public IOvmira2Strings
{
public:
  TestStrings(std::initializer_list<const char *> texts) : items(texts.begin(), texts.end()) {}
  void release() override {}
  uint32_t count() const override { return uint32_t(items.size()); }
  const char *at(uint32_t index) const override { return index < items.size() ? items[index].c_str() : nullptr; }

private:
  std::vector<std::string> items;
};

class DownloaderProjectTest : public ::testing::Test
{
public:
  void SetUp() override
  {
    TestLogFile::instance().mark();
    ScriptCbQueue::instance().clear();
    ScriptCbQueue::instance().reopen();
    script_vm_opened(t.v);
    t.recordCalls();
    state.loader = &loader;
  }
  void TearDown() override
  {
    destroy_downloader_projects();
    ScriptCbQueue::instance().clear();
    script_vm_closing(t.v);
  }
  Vbind::Object value(const std::string &expression) { return held(t.evalObject("return " + expression)); }
  // A closure that notes "name:" and its argument.
  Vbind::Object closure(const char *name) { return held(t.recorder(name)); }
  std::string calls() { return t.recordedCalls(); }
  Vbind::Object held(HSQOBJECT o)
  {
    Vbind::Object v(t.v, o);
    t.release(o);
    return v;
  }
  void runQueue()
  {
    while (ScriptCbQueue::instance().process())
    {
    }
  }
  // The project and its fake engine project, made through the loader.
  DownloaderProject *project(const char *name = "P", const char *folder = "/games/p")
  {
    DownloaderProject *p = get_downloader_project(state, name, folder);
    engine = static_cast<FakeDownloadProject *>(p->project.load());
    return p;
  }

  TestRunState state;
  TestVm t;
  FakeDownloadLoader loader{0};
  FakeDownloadProject *engine = nullptr;
  const Vbind::Object none;
};
