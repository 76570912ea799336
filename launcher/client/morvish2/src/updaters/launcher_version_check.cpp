/*
 * Asks the package server for the launcher's version and compares the answer with the local one
 * number by number. One request class reports through an IScriptCall, which is either the caller's
 * sink or an object that check_launcher_version waits on, so the same path serves scripts and
 * blocking callers. For scripts, the sink posts the result to the main thread and then deletes
 * itself. The sink must live until done is called.
 */
#include "launcher_version_check.h"

#include "app_updater.h"
#include "ovpmaster_failback_cb.h"
#include "ovpmaster_addresses.h"
#include "run_state.h"
#include "run_state_natives.h"
#include "script_cb.h"
#include "script_host.h"

#include <korvelModuleArgs.h>

#include <util/kvl_log.h>

#include <iterator>

#include <algorithm>
#include <ctype.h>
#include <limits>
#include <vector>

namespace
{
// "v1.2b3.x.10" gives 1, 2, 10: the "v" is skipped, digits after the "b" are ignored, and "x" adds
// no number.
std::vector<uint64_t> versionNumbers(const std::string &text)
{
  std::vector<uint64_t> numbers;
  size_t at = 0;
  while (at < text.size())
  {
    // Without a further dot find returns npos, which min cuts to the text's size; the step to end
    // + 1 then ends the loop.
    const size_t end = std::min(text.find('.', at), text.size());
    size_t p = at;
    while (p < end && !isdigit((unsigned char)text[p]))
      p++;
    if (p < end)
    {
      // Absurdly long numbers saturate rather than wrap.
      uint64_t n = 0;
      // The limit leaves room for any next digit: at or below it, n * 10 + 9 still fits in 64
      // bits. Once saturated, n stays at the maximum, so two overlong numbers compare as equal.
      for (; p < end && isdigit((unsigned char)text[p]); p++)
        n = n > (std::numeric_limits<uint64_t>::max() - 9) / 10 ? std::numeric_limits<uint64_t>::max()
                                                                : n * 10 + uint64_t(text[p] - '0');
      numbers.push_back(n);
    }
    at = end + 1;
  }
  return numbers;
}

class LauncherVersionRequest final : public OvpmasterFailbackCb
{
public:
  LauncherVersionRequest(IScriptCall &result, std::string url, OvHttpFields fields, std::string local_version) :
    OvpmasterFailbackCb(
      std::move(url), std::move(fields), ovpmaster_fallback_hosts(), ovpmaster_fallback_ip(), script_shutdown_event()),
    sink(result),
    localVersion(std::move(local_version))
  {
  }

protected:
  // No answer is reported as not differing, so a failed check never looks like an available
  // update.
  void onFailed(const char *, int) override { sink.done(false, false); }
  bool checkAnswer(const OvBytes &) override { return true; }
  void onResult(const OvBytes &answer) override
  {
    // The text ends at the first zero byte, as a C string would.
    const std::string text(answer.begin(), std::find(answer.begin(), answer.end(), uint8_t(0)));
    // Any difference counts, including a server version older than the local one.
    sink.done(true, compare_versions(localVersion, text) != 0);
  }

private:
  IScriptCall &sink;
  const std::string localVersion;
};

// The script's callback gets answered-and-different; the sink deletes
// itself after its one report.
class LauncherUpdatesSink final : public IScriptCall
{
public:
  LauncherUpdatesSink(SqClosureHolderPtr cb, LauncherRunState &state) : callback(std::move(cb)), runState(state) {}
  void done(bool ok, bool differs) override
  {
    const bool result = ok && differs;
    if (!script_shutdown_event().isSet())
    {
      // Set before the callback is posted, so the script already finds the exit code in place when
      // it runs.
      if (result && runState.justUpdateMode)
        runState.exitCode = 1;
      ScriptCbBase::post(std::make_unique<ScriptCbOwnerBool>(std::move(callback), result));
    }
    // Reached during shutdown as well, where the script is no longer told but the sink still has
    // to be freed.
    delete this;
  }

private:
  SqClosureHolderPtr callback;
  LauncherRunState &runState;
};

SQInteger checkLauncherUpdates(HSQUIRRELVM v)
{
  HSQOBJECT callback;
  sq_getstackobj(v, 2, &callback);
  LauncherRunState &state = native_run_state(v);
  check_launcher_version(state, new LauncherUpdatesSink(SqClosureHolderPtr(new SqClosureHolder(v, callback)), state));
  return 0;
}

const bindvelorn::PlainNative LAUNCHER_VERSION_CHECK_FUNCTIONS[] = {
  {"checkLauncherUpdates", checkLauncherUpdates, 2},
};
} // namespace

// "1.9" is below "1.10" because 9 and 10 are compared as numbers. "1.2" is below "1.2.0", as the
// extra zero makes the list longer, while "1.x.2" equals "1.2".
int compare_versions(const std::string &a, const std::string &b)
{
  const std::vector<uint64_t> x = versionNumbers(a), y = versionNumbers(b);
  for (size_t i = 0; i < x.size() && i < y.size(); i++)
    if (x[i] != y[i])
      return x[i] < y[i] ? -1 : 1;
  return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

int check_launcher_version(const LauncherRunState &s, IScriptCall *sink)
{
  // Lives on this stack frame while the request holds a reference to it, so without a sink the
  // function must not return before wait() does.
  SyncScriptCall waitable;
  IScriptCall &result = sink ? *sink : waitable;
  auto *request = new LauncherVersionRequest(result, ovpmaster_base_url() + LAUNCHER_VERSION_PATH,
    {{"app_id", s.launcherId}, {"ver", s.launcherVersion}}, s.launcherVersion);
  if (!request->start())
  {
    // The client refused the request: nothing will answer it.
    delete request;
    logdbg("Couldn't start the launcher version check");
    // Stands in for the answer that won't come: it lets a script sink report and delete itself,
    // and without it wait() below would block for good.
    result.done(false, false);
  }
  // The caller's sink may already be deleted here, so only its pointer is tested and it is not
  // used again.
  return sink ? 0 : waitable.wait();
}

void add_launcher_version_functions(HSQUIRRELVM v, LauncherRunState &state)
{
  const int count = int(std::size(LAUNCHER_VERSION_CHECK_FUNCTIONS));
  add_run_state_natives(v, LAUNCHER_VERSION_CHECK_FUNCTIONS, count, state);
}
