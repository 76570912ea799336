#include "game_version_check.h"

#include "ovp_file_sign.h"
#include "run_state.h"
#include "run_state_natives.h"
#include "script_call.h"
#include "script_cb.h"
#include "script_host.h"

#include <ov_file.h>
#include <ov_path.h>
#include <ov_sessionIface.h>
#include <ov_threads.h>

#include <korvelModuleArgs.h>
#include <util/kvl_log.h>

#include <atomic>
#include <iterator>

namespace
{
std::atomic<bool> restartNeeded{false};

// Forwards the session's answer (its result: non-null when the server has
// another version) to the sink and deletes itself; the handle must live
// until the session has called back. A check that failed on the session's
// side is a failed answer, not a "no newer version": the scripts' closure
// hears false either way, the waiting form answers 2.
class SessionVersionCb final : public IOvmira2Cb
{
public:
  explicit SessionVersionCb(IScriptCall *to) : sink(to) { handle.callback = this; }
  void onDone(uint32_t, void *, uint32_t status, void *result) override
  {
    if (status != 0)
      logdbg("Version check failed, status %u", status);
    sink->done(status == 0, result != nullptr);
    delete this;
  }
  OvAsyncHandle handle;

private:
  IScriptCall *const sink;
};

// A script's closure as the sink of one check: it gets true when a newer
// version exists.
class ScriptVersionCb final : public IScriptCall
{
public:
  explicit ScriptVersionCb(SqClosureHolderPtr cb) : closure(std::move(cb)) {}
  void done(bool ok, bool value) override
  {
    if (!script_shutdown_event().isSet())
    {
      if (closure)
        ScriptCbBase::post(std::make_unique<ScriptCbOwnerBool>(std::move(closure), ok && value));
      else
        logdbg("Trying to call NULL script callback!");
    }
    delete this;
  }

private:
  SqClosureHolderPtr closure;
};

class VersionChecker final : public OvBetterThread
{
public:
  VersionChecker(LauncherRunState &state, std::string game_folder, std::string project_name, std::string project_tag,
    int interval_s) :
    OvBetterThread("Periodic version check"),
    runState(state),
    folder(std::move(game_folder)),
    project(std::move(project_name)),
    tag(std::move(project_tag))
  {
    timer.start(interval_s * 1000);
  }
  ~VersionChecker() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }
  void run() override
  {
    OvEvent &shutdown = script_shutdown_event();
    while (!stopEvent.isSet() && !shutdown.isSet())
    {
      if (timer.isSignalled())
      {
        if (shutdown.isSet())
          break;
        // Only a newer version ends the checks; a refused check is tried
        // again at the next period.
        if (check_game_update(runState, folder, project, tag, nullptr) == 1)
        {
          if (runState.justUpdateMode)
            runState.exitCode = 1;
          restartNeeded = true;
          break;
        }
      }
      ov_sleep(100);
    }
  }

private:
  LauncherRunState &runState;
  OvWaitableTimer timer;
  const std::string folder, project, tag;
};

// Only ever compared with null: the launcher's thread list owns the checker
// and deletes it once it has ended, and none is started again.
const VersionChecker *version_checker = nullptr;

// The string arguments from index 2 on, in order; false after the type
// error of the first that is not a string.
template <size_t N>
bool stringArgs(HSQUIRRELVM vm, std::string (&out)[N])
{
  for (size_t i = 0; i < N; i++)
  {
    const char *s = nullptr;
    if (!bindvelorn::get_string_arg(vm, SQInteger(2 + i), &s))
      return false;
    out[i] = s;
  }
  return true;
}

SQInteger checkGameVersion(HSQUIRRELVM vm)
{
  std::string args[3];
  int64_t interval = 0;
  if (!stringArgs(vm, args) || !bindvelorn::get_int_arg(vm, 6, &interval))
    return SQ_ERROR;
  const std::string &folder = args[0], &project = args[1], &tag = args[2];
  if (folder.empty() || project.empty() || sq_gettype(vm, 5) == OT_NULL)
    return 0;
  if (!version_checker && interval > 0)
  {
    auto *checker = new VersionChecker(native_run_state(vm), folder, project, tag, int(interval));
    version_checker = checker;
    launcher_threads().add(checker);
  }
  HSQOBJECT callback;
  sq_getstackobj(vm, 5, &callback);
  check_game_update(native_run_state(vm), folder, project, tag,
    new ScriptVersionCb(SqClosureHolderPtr(new SqClosureHolder(vm, callback))));
  return 0;
}

SQInteger getLocalGameVersion(HSQUIRRELVM vm)
{
  std::string args[2];
  if (!stringArgs(vm, args))
    return SQ_ERROR;
  const std::string &folder = args[0], &project = args[1];
  std::string version;
  IOvmira2Session *session = native_run_state(vm).session;
  IOvmira2Binary *text = nullptr;
  if (!folder.empty() && !project.empty() && session &&
      session->getItemProc()->getOvpVersion(folder.c_str(), project.c_str(), &text) == 0 && text)
  {
    if (text->size() > 0 && text->data()[0])
      version.assign(reinterpret_cast<const char *>(text->data()), text->size());
    text->release();
  }
  sq_pushstring(vm, version.c_str(), SQInteger(version.size()));
  return 1;
}

SQInteger checkOvpSign(HSQUIRRELVM vm)
{
  std::string args[3];
  if (!stringArgs(vm, args))
    return SQ_ERROR;
  const std::string &folder = args[0], &project = args[1], &key = args[2];
  const bool ok = !folder.empty() && !project.empty() && !key.empty() &&
                  verify_ovp_file_sign(project_ovp_path(folder, project), key);
  sq_pushbool(vm, ok);
  return 1;
}

SQInteger isLauncherRestartNeeded(HSQUIRRELVM vm)
{
  sq_pushbool(vm, restartNeeded.load());
  return 1;
}

SQInteger launcherHasUpdate(HSQUIRRELVM vm)
{
  sq_pushbool(vm, native_run_state(vm).updateRestartFound);
  return 1;
}

// Exact argument counts, this included.
const bindvelorn::PlainNative GAME_VERSION_CHECK_FUNCTIONS[] = {
  {"checkGameVersion", checkGameVersion, 6},
  {"getLocalGameVersion", getLocalGameVersion, 3},
  {"checkOvpSign", checkOvpSign, 4},
  {"isLauncherRestartNeeded", isLauncherRestartNeeded, 1},
  {"launcherHasUpdate", launcherHasUpdate, 1},
};
} // namespace

std::string project_ovp_path(const std::string &folder, const std::string &project)
{
  return ov_ovp_path(OvPath(folder.c_str()), project).text();
}

int check_game_update(const LauncherRunState &state, const std::string &folder, const std::string &project,
  const std::string &tag, IScriptCall *sink)
{
  if (folder.empty() || project.empty())
    return 0;
  const std::string ovp = project_ovp_path(folder, project);
  if (!ov_file_exists(OvPath(ovp.c_str())))
  {
    logdbg("%s not found", ovp.c_str());
    if (sink)
      sink->done(true, true);
    return 1;
  }
  SyncScriptCall wait;
  IScriptCall *to = sink ? sink : &wait;
  auto *cb = new SessionVersionCb(to);
  IOvmira2Session *session = state.session;
  IOvmira2ItemProc *items = session ? session->getItemProc() : nullptr;
  const uint32_t status = !items ? 2u
                          : tag.empty()
                            ? items->checkVersionAsync(folder.c_str(), project.c_str(), &cb->handle)
                            : items->checkVersionTagAsync(folder.c_str(), project.c_str(), tag.c_str(), &cb->handle);
  if (status != 0)
  {
    // The session calls back only for a check it started.
    logdbg("Version check of %s not started, status %u", project.c_str(), status);
    delete cb;
    to->done(false, false);
  }
  return sink ? 0 : wait.wait();
}

bool launcher_restart_needed() { return restartNeeded.load(); }

void add_game_version_functions(HSQUIRRELVM v, LauncherRunState &state)
{
  add_run_state_natives(v, GAME_VERSION_CHECK_FUNCTIONS, int(std::size(GAME_VERSION_CHECK_FUNCTIONS)), state);
}

void reset_game_version_checks()
{
  version_checker = nullptr;
  restartNeeded = false;
}
