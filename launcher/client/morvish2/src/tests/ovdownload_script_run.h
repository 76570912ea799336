// A script run with the package-server, version-check and CDN functions in a
// "launcher.ovdownload" module of its own, the online library's log routed
// into the test log, and the script-callback queue run on the test's thread.
#pragma once

#include "../script_cb.h"
#include "../script_host.h"
#include "log_file.h"

#include <korvelModuleArgs.h>
#include <ov_log.h>
#include <osApiWrappers/kvl_threadId.h>
#include <sysmodScriptRun.h>

#include <chrono>
#include <string>
#include <thread>

class OvdownloadScriptRun
{
public:
  explicit OvdownloadScriptRun(void (*fill)(HSQUIRRELVM)) :
    run([fill](SqModules *m) { bindvelorn::register_module(m, "launcher.ovdownload", nullptr, 0, nullptr, 0, fill); },
      true)
  {
    init_main_thread_id();
    ov_log_set_sink([](const char *text) { logdbg("%s", text); });
    ScriptCbQueue::instance().reopen();
    script_shutdown_event().reset();
    run("");
    script_vm_opened(run.vm());
    TestLogFile::instance().mark();
  }
  ~OvdownloadScriptRun()
  {
    drain();
    script_vm_closing(run.vm());
    run.close();
    ScriptCbQueue::instance().clear();
    script_shutdown_event().reset();
  }

  // Runs the text with `dl` bound to the module; what it printed.
  std::string operator()(const std::string &script)
  {
    return run("let dl = require(\"launcher.ovdownload\")\n" + script);
  }

  // Runs queued callbacks until `done` answers true or `ms` pass.
  template <class Done>
  bool pumpUntil(Done done, int ms = 30000)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done())
    {
      if (std::chrono::steady_clock::now() > end)
        return false;
      if (!ScriptCbQueue::instance().process())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void drain()
  {
    while (ScriptCbQueue::instance().process())
    {
    }
  }

private:
  SysmodScriptRun run;
};
