// A script run with the plugin, version-check and update functions in a
// "launcher.system" module of its own, the package-server setters in
// "launcher.ovdownload" and the event bus, on the test's thread: the
// callback queue, the delayed actions and the bus are pumped by `pumpUntil`.
// The run's package server is the online-service stand-in's plain-http
// address on 127.0.0.1.
#pragma once

#include "../launcher_plugins.h"
#include "../launcher_update.h"
#include "../launcher_version_check.h"
#include "../ovpmaster_addresses.h"
#include "../script_cb.h"
#include "../script_host.h"
#include "log_file.h"

#include <korvelModuleArgs.h>
#include <ov_httpTestKit.h>
#include <ov_log.h>
#include <osApiWrappers/kvl_threadId.h>
#include <sqEventBus.h>
#include <sysmodScriptRun.h>
#include <util/kvl_delayedAction.h>

#include <chrono>
#include <string>
#include <thread>

inline void fill_launcher_system(HSQUIRRELVM v)
{
  add_plugin_functions(v);
  add_launcher_version_functions(v);
  add_launcher_update_functions(v);
}

class LauncherUpdateScriptRun
{
public:
  LauncherUpdateScriptRun() :
    run(
      [](SqModules *m)
      {
        bindvelorn::register_module(m, "launcher.system", nullptr, 0, nullptr, 0, fill_launcher_system);
        bindvelorn::register_module(m, "launcher.ovdownload", nullptr, 0, nullptr, 0, add_ovpmaster_functions);
        sqeventbus::bind(m, "ui", false, false);
      },
      true)
  {
    init_main_thread_id();
    ov_log_set_sink([](const char *text) { logdbg("%s", text); });
    ScriptCbQueue::instance().reopen();
    script_shutdown_event().reset();
    reset_ovpmaster_addresses();
    run("");
    script_vm_opened(run.vm());
    TestLogFile::instance().mark();
  }
  ~LauncherUpdateScriptRun()
  {
    // As the shutdown does: no report after the event, workers stopped.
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

  // Runs the text with `sys` and `dl` bound to the modules and the package
  // server set to `base_url`; what it printed.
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
