/*
 * Turns the events of one installer download into script callbacks and, for a correctly signed
 * file, into a saved and started program. The slots run on request threads, so they never call a
 * script directly: they post records that the main thread works off in order. A closure holder is
 * either moved into its own record or, when records only borrow it, released by a last record
 * queued behind them. onFinish ends the object's life.
 */
#include "launcher_update_cb.h"

#include "app_updater.h"
#include "archive_sign.h"
#include "installer_sign.h"
#include "launcher_update.h"
#include "process_spawn.h"
#include "run_state.h"
#include "script_host.h"

#include <window_messages.h>

#include <ov_file.h>

#include <util/kvl_delayedAction.h>
#include <util/kvl_log.h>

#include <openssl/rand.h>

#include <errno.h>
#include <sys/stat.h>

namespace
{
constexpr int INSTALLER_NAME_LETTERS = 8;

// Carries a holder to the main thread behind the records queued before it,
// which may still refer to it, and releases it there.
class QueuedRelease final : public ScriptCbOwner
{
public:
  using ScriptCbOwner::ScriptCbOwner;
  // There is no script call to make; the record exists for its place in the queue and for the
  // holder it destroys.
  bool call(SqClosureHolder *) override { return true; }
};

// An empty holder, one already moved into a done or error record, needs no release and is skipped.
void releaseAfterQueued(SqClosureHolderPtr holder)
{
  if (holder)
    ScriptCbBase::post(std::make_unique<QueuedRelease>(std::move(holder)));
}

// "A" to "Y", from the cryptographic generator.
std::string randomLetters()
{
  uint32_t numbers[INSTALLER_NAME_LETTERS] = {};
  RAND_bytes(reinterpret_cast<unsigned char *>(numbers), sizeof(numbers));
  std::string letters;
  // Scales each 32-bit number to 0..24 by multiplying and keeping the upper half: 0 gives 'A',
  // 0x80000000 gives 12 and so 'M', 0xFFFFFFFF gives 24 and so 'Y'.
  for (uint32_t n : numbers)
    letters += char('A' + int((uint64_t(n) * 25) >> 32));
  return letters;
}

// The localized text with its first "%s" replaced by `value`: a table's
// text is never used as a format.
std::string fillIn(const char *text, const std::string &value)
{
  // A text without "%s" comes back unchanged, and a "%" inside the value has no effect because no
  // formatting takes place.
  std::string out = text;
  const size_t at = out.find("%s");
  if (at != std::string::npos)
    out.replace(at, 2, value);
  return out;
}

// The window's boxes belong to the main thread.
class SaveErrorBox final : public DelayedAction
{
public:
  explicit SaveErrorBox(std::string path) : installer(std::move(path)) {}
  void performAction() override
  {
    error_message_box(
      fillIn(localized_text("ovmira/err_save_file"), installer).c_str(), localized_text("ovmira/launcher_upd_caption"));
  }

private:
  const std::string installer;
};

// Runs on the request thread after the file was saved. A failed start is only logged, since the
// script's done callback has been posted by then.
void startInstaller(const OvPath &installer, const OvPath &install_folder, const LauncherRunState &s)
{
  std::vector<std::string> argv = {installer.text()};
  for (const std::string &a : installer_arguments(
         install_folder.text(), s.justUpdateMode, s.postExitProgram, s.postExitParameters, ov_exe_folder().text()))
    argv.push_back(a);
  // This joined text is for the log alone. The process gets the vector itself, so a folder with
  // spaces needs no quoting.
  std::string shown;
  for (size_t i = 1; i < argv.size(); i++)
    shown += (i > 1 ? " " : "") + argv[i];
  logdbg("Full updater command line: %s %s", installer.c_str(), shown.c_str());
  debug_flush_logs();
  debug_set_autoflush(false);
  if (!spawn_unwatched(argv, ov_path_parent(installer.text()).text()))
    logdbg("Couldn't execute %s, error %d", installer.c_str(), errno);
}
} // namespace

LauncherUpdateCb::LauncherUpdateCb(SqClosureHolderPtr progress, SqClosureHolderPtr done, SqClosureHolderPtr error,
  OvPath install, OvPath download, const LauncherRunState &state) :
  runState(state),
  progressCb(std::move(progress)),
  doneCb(std::move(done)),
  errorCb(std::move(error)),
  installFolder(std::move(install)),
  downloadFolder(std::move(download))
{
}

bool LauncherUpdateCb::isAlive(const char *) { return !script_shutdown_event().isSet(); }

void LauncherUpdateCb::onProgress(const char *, int percent)
{
  // exchange stores the new value and returns the old one, so the sequence 0, 0, 1, 1, 2 posts
  // only 1 and 2; the first 0 equals the initial value.
  if (script_shutdown_event().isSet() || percent == lastPercent.exchange(percent))
    return;
  // The record borrows the holder through a raw pointer, as many progress records share it. That
  // is why onFinish must not free progressCb directly.
  ScriptCbBase::post(std::make_unique<ScriptCbCalleeInt>(progressCb.get(), true, percent));
}

void LauncherUpdateCb::onError(const char *, int code)
{
  if (script_shutdown_event().isSet())
    return;
  logdbg("Update error %d (%s)", code, http_error_text(code));
  // The holder moves into the record, so this closure can be reported once at most.
  ScriptCbBase::post(std::make_unique<ScriptCbOwnerVoid>(std::move(errorCb)));
}

void LauncherUpdateCb::onAnswer(const char *, const OvBytes &body)
{
  if (script_shutdown_event().isSet())
    return;
  // Posted before the body is looked at: done tells the script that the download came in, not that
  // the installer was accepted or started. An empty body gets this callback too, and then nothing
  // else happens.
  ScriptCbBase::post(std::make_unique<ScriptCbOwnerVoid>(std::move(doneCb)));
  if (body.empty())
    return;
  const LauncherRunState &s = runState;
  const OvPath installer =
    ov_path_join(downloadFolder, s.launcherId + "_" + s.launcherVersion + "_upd" + randomLetters() + ".exe");
  // Checked before it touches the disk: an installer that is not the
  // maker's is never written, so nothing can start it later either.
  if (!verify_installer_sign(body, archive_sign_key()))
  {
    logdbg("Update installer %s refused: no valid signature", installer.c_str());
    return;
  }
  // The file is made executable for its owner alone, which the start below needs. chmod runs only
  // after a complete write, and if either step fails the installer is not started.
  if (!ov_write_file_bytes(installer, body) || chmod(installer.c_str(), 0700) != 0)
  {
    logdbg("Couldn't save %s", installer.c_str());
    add_delayed_action(new SaveErrorBox(installer.text()), "installer save error");
    return;
  }
  startInstaller(installer, installFolder, runState);
}

void LauncherUpdateCb::onFinish(const char *)
{
  // Queued now, these releases come after every progress record posted earlier, so none of those
  // is left with a dangling pointer.
  releaseAfterQueued(std::move(progressCb));
  releaseAfterQueued(std::move(doneCb));
  releaseAfterQueued(std::move(errorCb));
  // No member may be touched after this line.
  delete this;
}
