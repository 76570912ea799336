// What a download project does with the engine's notifications. They run on
// the main thread inside the loop's poll, so closures are called at once,
// except the state closure, which is queued. Progress, state, network status
// and pack completion keep their closure for the next report; done, error
// and check results use theirs up, so each reaches the script once.
#include "downloader_projects.h"

#include "ovload_statsd.h"
#include "run_state.h"

#include <app_window.h>
#include <window_messages.h>

#include <ov_log.h>
#include <util/kvl_log.h>

#include <math.h>

namespace
{
// Bad files an uninstall names in its box before it only counts the rest.
constexpr uint32_t UNINSTALL_FAILURES_LISTED = 5;

bool holdsClosure(const SqMainHolder &holder)
{
  const SqClosureHolder *h = holder.get();
  return h && (sq_type(h->value) == OT_CLOSURE || sq_type(h->value) == OT_NATIVECLOSURE);
}

// The one call of a closure that a result uses up.
template <class Record, class... Value>
void callOnce(SqMainHolder &holder, Value... value)
{
  if (!holder.get())
  {
    logdbg("Trying to call NULL script callback!");
    return;
  }
  Record record(holder.take(), value...);
  record.callVelorn();
}

// The localized "more" text with its count: the first %d, %i or %u becomes
// the number and "%%" before it a single '%'; everything else stays as
// written (the text is data, never a format of its own).
std::string withCount(const char *text, uint32_t count)
{
  std::string out(text);
  for (size_t at = out.find('%'); at != std::string::npos && at + 1 < out.size(); at = out.find('%', at + 1))
  {
    const char kind = out[at + 1];
    if (kind == 'd' || kind == 'i' || kind == 'u')
      return out.replace(at, 2, std::to_string(count));
    if (kind == '%')
      out.erase(at, 1);
  }
  return out;
}

void showUninstallFailures(IOvmira2Strings &files)
{
  std::string text = localized_text("ovmira/uninstall_fail");
  text += "\n\n";
  const uint32_t n = files.count();
  for (uint32_t i = 0; i < n && i < UNINSTALL_FAILURES_LISTED; i++)
  {
    const char *f = files.at(i);
    text += f ? f : "";
    text += "\n";
  }
  if (n > UNINSTALL_FAILURES_LISTED)
  {
    text += withCount(localized_text("ovmira/uninstall_more"), n - UNINSTALL_FAILURES_LISTED);
    text += "\n";
  }
  error_message_box(text.c_str(), localized_text("ovmira/uninstall"));
}

void endJustUpdateRun(const LauncherRunState &state)
{
  if (state.justUpdateMode)
    exit_app(0);
}
} // namespace

void DownloaderProject::onStateChanged(int32_t state, int32_t)
{
  logdbg("Downloading state %d", int(state));
  if (state != OV2_STATE_UNKNOWN)
    idleEvent.reset();
  if (state == OV2_STATE_SEEDING)
  {
    if (!seedingOn)
    {
      stopWorker();
      if (IOvmira2DownloaderProject *engine = project)
        engine->stopCurrent();
    }
    launcher_statsd().count("download_finished", 1, nullptr, 0);
    ov_log("%s done", name.c_str());
    endJustUpdateRun(runState);
  }
  else if (state == OV2_STATE_DOWNLOADING)
  {
    saveFilesStatus();
    launcher_statsd().count("download_start", 1, nullptr, 0);
    ov_log("%s start", name.c_str());
  }
  if (holdsClosure(closures.onState))
    ScriptCbBase::post(std::make_unique<ScriptCbCalleeInt>(closures.onState.get(), false, state));
  if (state == OV2_STATE_UNKNOWN)
    idleEvent.set();
}

void DownloaderProject::onProgress(float percent)
{
  const int p = int(truncf(percent));
  if (lastPercent.exchange(p) == p)
    return;
  set_taskbar_progress(p < 100 ? p : 0);
  if (holdsClosure(closures.onProgress))
    ScriptCbCalleeInt(closures.onProgress.get(), false, p).callVelorn();
}

void DownloaderProject::onNetworkStats(const OvdNetStatus *status)
{
  if (holdsClosure(closures.onNetStatus))
    ScriptCbCalleeNetwork(closures.onNetStatus.get(), false, status).callVelorn();
}

void DownloaderProject::onContentPackComplete(const char *pack)
{
  logdbg("Content pack %s complete", pack ? pack : "");
  if (!pack || !*pack)
    return;
  saveFilesStatus();
  if (holdsClosure(closures.onPackComplete))
    ScriptCbCalleeString(closures.onPackComplete.get(), false, pack).callVelorn();
}

void DownloaderProject::onFileComplete(const char *) {}

void DownloaderProject::onActionTerminated() { logdbg("Current action has been terminated"); }

void DownloaderProject::onFilesCheckResult(IOvmira2Strings *bad_files)
{
  logdbg("Broken files");
  saveFilesStatus();
  if (holdsClosure(closures.onCheckDone))
    callOnce<ScriptCbOwnerBool>(closures.onCheckDone, false);
  if (syncSink)
  {
    IScriptCall *sink = syncSink;
    syncSink = nullptr;
    sink->done(true, false);
    return;
  }
  if (!bad_files)
    return;
  if (operation == OPERATION_CHECK)
    callOnce<ScriptCbOwnerVoid>(closures.onBrokenFiles);
  else if (operation == OPERATION_UNINSTALL)
    showUninstallFailures(*bad_files);
}

void DownloaderProject::onFilesCheckDone()
{
  logdbg("Files check done");
  saveFilesStatus();
  runState.lastCompletionTime = launcher_now();
  if (syncSink)
  {
    IScriptCall *sink = syncSink;
    syncSink = nullptr;
    sink->done(true, true);
  }
  if (holdsClosure(closures.onCheckDone))
  {
    callOnce<ScriptCbOwnerBool>(closures.onCheckDone, true);
    endJustUpdateRun(runState);
  }
}

void DownloaderProject::onDownloadDone()
{
  logdbg("Downloading done");
  saveFilesStatus();
  runState.lastCompletionTime = launcher_now();
  callOnce<ScriptCbOwnerVoid>(closures.onDone);
}

void DownloaderProject::onUninstallDone()
{
  logdbg("Uninstall done");
  callOnce<ScriptCbOwnerVoid>(closures.onDone);
}

void DownloaderProject::onPurifyDone()
{
  logdbg("Purify done");
  if (holdsClosure(closures.onCheckDone))
    callOnce<ScriptCbOwnerBool>(closures.onCheckDone, true);
  else
    callOnce<ScriptCbOwnerVoid>(closures.onDone);
}

void DownloaderProject::onError(int32_t code)
{
  logdbg("An error %d occured", int(code));
  set_taskbar_error();
  if (syncSink)
  {
    IScriptCall *sink = syncSink;
    syncSink = nullptr;
    sink->done(false, false);
  }
  if (closures.onError.get())
    callOnce<ScriptCbOwnerInt>(closures.onError, code);
}

void DownloaderProject::onTorrentPause(bool) {}

void DownloaderProject::onFilesToDownload(IOvmira2Strings *) {}

void DownloaderProject::onDownloadSize(uint64_t, uint64_t) {}

int32_t DownloaderProject::onFilesStatus(IOvmira2Strings *files)
{
  changedFiles.clear();
  const uint32_t n = files ? files->count() : 0;
  for (uint32_t i = 0; i < n; i++)
    if (const char *f = files->at(i))
      changedFiles.insert(ov_path_join(folder, f));
  compareDoneEvent.set();
  return 0;
}

IOvmira2String *DownloaderProject::translateUnpackPath(const char *, const char *, int32_t) { return nullptr; }
