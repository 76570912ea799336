/*
 * Lets launcher scripts control the background update agent and the launcher's own autorun entry.
 * Saving or removing an agent target goes to a worker that reports a bool to the script callback;
 * the other natives finish within the call. One atomic flag joins the two sides: the native sets
 * it before it adds a job, and the worker clears it after reporting, so a second request in
 * between is dropped.
 */
#include "launcher_agent_functions.h"

#include "downloader_projects.h"
#include "run_state.h"
#include "script_worker.h"

#include <korvelModuleArgs.h>
#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_text.h>
#include <ovload/ovd_agent.h>

#include <atomic>
#include <iterator>
#include <string>

namespace
{
// Set while an agent job runs; cleared by its worker.
std::atomic<bool> agent_job_running{false};

class BackgroundUpdateManager final : public ScriptWorker
{
public:
  BackgroundUpdateManager(SqClosureHolderPtr cb, bool on, std::string f, std::string p, std::string t, std::string l,
    std::string id) :
    ScriptWorker("Background update manager", std::move(cb)),
    enable(on),
    folder(std::move(f)),
    project(std::move(p)),
    tag(std::move(t)),
    language(std::move(l)),
    launcherId(std::move(id))
  {}
  // The running job reads this class's own strings, so it must end here, before they are
  // destroyed; the base destructor would run too late.
  ~BackgroundUpdateManager() override { stopAndWait(); }

  void run() override
  {
    const bool ok = enable ? ovd_save_agent_target(project.c_str(), folder.c_str(), tag.c_str(), nullptr,
                               language.c_str(), launcherId.empty() ? nullptr : launcherId.c_str())
                           : ovd_remove_agent_target(folder.c_str(), false);
    report<ScriptCbOwnerBool>(ok);
    agent_job_running = false;
  }

private:
  const bool enable;
  const std::string folder, project, tag, language;
  const std::string launcherId; // empty when the self-updater is out of use in this run
};

SQInteger enableBgUpdate(HSQUIRRELVM v)
{
  const bool enable = bindvelorn::arg_truth(v, 2);
  const char *t[4]; // folder, project, tag, language
  if (!bindvelorn::get_string_args(v, 3, 4, t))
    return SQ_ERROR;
  // The exchange stands last: a call refused for an empty folder or project never takes the flag,
  // which no worker would then clear.
  if ((enable && (!t[0][0] || !t[1][0])) || agent_job_running.exchange(true))
    return 0;
  const LauncherRunState &s = launcher_state();
  const std::string launcherId = s.selfUpdaterNotStarted ? std::string() : s.launcherId;
  // A job that was not added never reaches run(), so the flag is given back here.
  if (!launcher_threads().add(new BackgroundUpdateManager(hold_script_callback(v, 7), enable, t[0], t[1], t[2], t[3], launcherId)))
    agent_job_running = false;
  return 0;
}

SQInteger uninstallBgUpdate(HSQUIRRELVM v)
{
  const char *folder;
  if (!bindvelorn::get_string_arg(v, 2, &folder))
    return SQ_ERROR;
  ovd_remove_agent_target(folder, true);
  return 0;
}

SQInteger bgUpdateWasUsed(HSQUIRRELVM v)
{
  sq_pushbool(v, ovd_agent_installed(false));
  return 1;
}

SQInteger setAutoexecution(HSQUIRRELVM v)
{
  const std::u16string name = ov_utf8_to_wide(launcher_state().launcherId);
  // A true argument alone is not enough: with idle projects the entry is removed, just as for
  // false.
  if (bindvelorn::arg_truth(v, 2) && !downloader_projects_idle())
  {
    // Quotes keep a path with spaces together as one command word.
    const std::u16string command = ov_utf8_to_wide("\"" + ov_exe_path().text() + "\"");
    ov_autorun_set(name.c_str(), command.c_str(), AUTORUN_LIMIT_MS);
  }
  else
    ov_autorun_remove(name.c_str(), AUTORUN_LIMIT_MS);
  return 0;
}

SQInteger backgroundComplete(HSQUIRRELVM)
{
  launcher_state().lastCompletionTime = launcher_now();
  return 0;
}

const bindvelorn::PlainNative LAUNCHER_AGENT_FUNCTIONS[] = {
  {"enableBgUpdate", enableBgUpdate, 7},
  {"bgUpdateWasUsed", bgUpdateWasUsed, 1},
  {"uninstallBgUpdate", uninstallBgUpdate, 2},
  {"setAutoexecution", setAutoexecution, 2},
  {"backgroundComplete", backgroundComplete, 1},
};
} // namespace

void add_agent_functions(HSQUIRRELVM v)
{
  bindvelorn::add_plain_natives(v, LAUNCHER_AGENT_FUNCTIONS, int(std::size(LAUNCHER_AGENT_FUNCTIONS)));
}
