// A script run with the launcher's modules "launcher.system" and
// "launcher.ovdownload" over the run's own state, and the event bus. The online library's log goes
// into the test log; on the test's thread `pumpUntil` runs the callback
// queue, the delayed actions and the bus. Ending the run ends it as the
// shutdown does: no report after the shutdown event, workers stopped.
#pragma once

#include "module_launcher_download.h"
#include "module_launcher_system.h"
#include "ovpmaster_addresses.h"
#include "script_cb.h"
#include "script_host.h"
#include "log_file.h"
#include "test_run_state.h"

#include <ov_log.h>
#include <osApiWrappers/kvl_threadId.h>
#include <velorn/sqEventBus.h>
#include <sysmodScriptRun.h>
#include <util/kvl_delayedAction.h>

#include <chrono>
#include <string>
#include <thread>

class FileManager;

class LauncherScriptRun
{
public:
  // `files` is the state's file manager, when the test has one.
  explicit LauncherScriptRun(FileManager *files = nullptr) :
    run(
      [this](SqModules *m)
      {
        bind_launcher_system(m, state);
        bind_launcher_download(m, state);
        sqeventbus::bind(m, "ui", false, false);
      },
      true)
  {
    state.fileManager = files;
    init_main_thread_id();
    ov_log_set_sink([](const char *text) { logdbg("%s", text); });
    ScriptCbQueue::instance().reopen();
    script_shutdown_event().reset();
    reset_ovpmaster_addresses();
    run("");
    script_vm_opened(run.vm());
    TestLogFile::instance().mark();
  }
  ~LauncherScriptRun()
  {
    script_shutdown_event().set();
    launcher_threads().stopAll();
    drain();
    sqeventbus::unbind(run.vm());
    script_vm_closing(run.vm());
    run.close();
    ScriptCbQueue::instance().clear();
    script_shutdown_event().reset();
    reset_ovpmaster_addresses();
  }

  // Runs the text with `sys`, `dl` and `eventbus` naming the modules, the
  // package server set to `base_url` when one is given; what it printed.
  std::string operator()(const std::string &script, const std::string &base_url = "")
  {
    std::string head = "let sys = require(\"launcher.system\")\nlet dl = require(\"launcher.ovdownload\")\n"
                       "let eventbus = require(\"eventbus\")\n";
    if (!base_url.empty())
      head += "dl.overrideOvpmaster(\"" + base_url + "\")\n";
    return run(head + script);
  }

  // Pumps queued work until `done` answers true or `ms` pass.
  template <class Done>
  bool pumpUntil(Done done, int ms = 30000)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done())
    {
      if (std::chrono::steady_clock::now() > end)
        return false;
      if (!pumpOnce())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void drain()
  {
    while (pumpOnce())
    {
    }
  }
  HSQUIRRELVM vm() const { return run.vm(); }

  TestRunState state;

private:
  bool pumpOnce()
  {
    const bool more = ScriptCbQueue::instance().process();
    const int actions = perform_delayed_actions();
    sqeventbus::process_events(run.vm());
    release_pending_closures();
    return more || actions > 0;
  }

  SysmodScriptRun run;
};
