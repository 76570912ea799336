// The body of "Download ovp" and the progress bar the resource patcher
// reports to. Each step tests the stop event before it reports anything; a
// stopped worker ends silently, an error is told once and ends it.
#include "ovp_update_worker.h"

#include "downloader_projects.h"
#include "respatch_progress.h"
#include "run_state.h"

#include <window_messages.h>

#include <ovload/ovd_engine.h>
#include <ovload/ovd_ovpFile.h>
#include <ov_bencode.h>
#include <ov_file.h>
#include <ov_sessionIface.h>
#include <ov_sessionResults.h>
#include <util/kvl_exception.h>
#include <util/kvl_log.h>

#include <vbind/vbindObject.h>

#include <atomic>
#include <limits>
#include <memory>

namespace
{
// The previous patch image kept in each patched folder, and the folder's list of packs.
constexpr const char *PATCH_IMAGE_FILE = "grp_hdr.arkfs.bin";
constexpr const char *RES_LIST_FILE = "resPacks.blk";
// The patcher's stages 0 to 3 reach the script as these states and on.
constexpr int32_t FIRST_PATCH_STATE = 8;

// Null stands for "no closure" from here on, and the posting methods test for it. Native closures
// are taken as well as script ones.
SqClosureHolderPtr closure_copy(const Vbind::Object &value)
{
  if (value.GetType() != OT_CLOSURE && value.GetType() != OT_NATIVECLOSURE)
    return nullptr;
  return SqClosureHolderPtr(new SqClosureHolder(value.GetVM(), value.GetObject()));
}

// The engine uses only descriptions the maker signed (unless a developer
// setting allows others); one it would refuse is not installed over the
// description that works now.
bool usable_by_engine(const LauncherRunState &state, const std::vector<uint8_t> &bytes)
{
  // The cast gives null when there is no loader or when it lacks this interface; there is then no
  // key to check against, and the description is accepted.
  IOvdLoader *engine_loader = dynamic_cast<IOvdLoader *>(state.loader);
  return !engine_loader || engine_loader->allowUnsignedOvp() || ovd_verify_ovp_sign(bytes, engine_loader->ovpSignKey());
}

// Queue entries made with closure.get() hold a bare pointer to the holder, so they have to leave
// the queue before the holder is released. A closure already moved into its own entry is null
// here, and that entry stays queued.
void drop_closure(SqClosureHolderPtr &closure)
{
  if (!closure)
    return;
  ScriptCbQueue::instance().removeByOwner(closure.get());
  closure.reset();
}
} // namespace

// Script values become holders here, on the constructing thread, because copying a closure works
// on the script VM. The worker afterwards does no more than post the holders to the queue.
DownloadOvp::DownloadOvp(DownloaderProject *owner, const OvPath &ovp_path, const std::string &project_name,
  const std::string &ovp_tag, const Vbind::Object &progress_cb, const Vbind::Object &done_cb,
  const Vbind::Object &error_cb, const Vbind::Object &state_cb) :
  OvBetterThread("Download ovp"),
  project(owner),
  tag(ovp_tag),
  name(project_name),
  ovpPath(ovp_path),
  progress(closure_copy(progress_cb)),
  done(closure_copy(done_cb)),
  error(closure_copy(error_cb)),
  state(closure_copy(state_cb))
{}

// The wait has to come first: run() uses the members of this class and could otherwise post with a
// holder that is being dropped. Waiting in a base destructor would be too late, as the members are
// gone by then.
DownloadOvp::~DownloadOvp()
{
  stopEvent.set();
  waitDone(OV_WAIT_INFINITE);
  for (SqClosureHolderPtr *closure : {&progress, &done, &error, &state})
    drop_closure(*closure);
}

// The entry only borrows the closure, because a state is reported many times; the destructor takes
// such entries back out of the queue.
void DownloadOvp::postState(int32_t value)
{
  if (state)
    ScriptCbBase::post(std::make_unique<ScriptCbCalleeInt>(state.get(), false, value));
}

// Moving the closure into the entry leaves `error` null, so a second report can only reach the
// log. This is what keeps the error told once.
void DownloadOvp::reportError(int32_t code)
{
  if (error)
    ScriptCbBase::post(std::make_unique<ScriptCbOwnerInt>(std::move(error), code));
  else
    logdbg("Trying to call NULL script callback!");
}

// The order matters: the comparison needs the new description on disk, and the patch uses the
// changed files that the comparison found. A false result from installDescription() needs no
// report here, since it has either reported its error or been stopped.
void DownloadOvp::run()
{
  if (stopped())
    return;
  postState(OV2_STATE_DOWNLOADING_OVP);
  if (stopped() || !installDescription())
    return;
  // An installed description gets its sections mounted whenever a stop
  // comes; a stop skips only the comparison and the patch.
  if (!stopped())
    compareWithPrevious();
  project->mountZipSections();
  if (stopped())
    return;
  patchResources();
  if (stopped())
    return;
  if (done)
    ScriptCbBase::post(std::make_unique<ScriptCbOwnerVoid>(std::move(done)));
  else
    logdbg("Trying to call NULL script callback!");
}

bool DownloadOvp::installDescription()
{
  IOvmira2Session *session = project->runState.session;
  if (!session)
  {
    logdbg("No online session to download the .ovp of %s", name.c_str());
    reportError(OV2_ERROR_NO_OVP_DOWNLOADED);
    return false;
  }
  IOvmira2ItemProc *items = session->getItemProc();
  IOvmira2Binary *answer = nullptr;
  const uint32_t status =
    tag.empty() ? items->getOvp(name.c_str(), &answer) : items->getOvpTag(name.c_str(), tag.c_str(), &answer);
  if (status != 0 || !answer)
  {
    if (status != 0)
      logdbg("Couldn't perform ovmira2 action, status %d", int(status));
    // The answer is released on this path too, because a failed status does not rule out that an
    // object was handed over.
    if (answer)
      answer->release();
    // A request cut short by a stop also looks like a failure; it must not reach the script as an
    // error.
    if (!stopped())
    {
      logdbg("ovp download failed, status %d", int(status));
      reportError(OV2_ERROR_NO_OVP_DOWNLOADED);
    }
    return false;
  }
  // The bytes are copied out before the release below, after which the answer's data may no longer
  // be read.
  std::vector<uint8_t> bytes;
  if (answer->size() && answer->data())
    bytes.assign(answer->data(), answer->data() + answer->size());
  answer->release();
  if (stopped())
    return false;
  // An answer that came but holds nothing is reported as a bad description, not as a failed
  // download.
  if (bytes.empty())
  {
    reportError(OV2_ERROR_OVP);
    return false;
  }
  return parseDescription(bytes);
}

// Checks run from the content outwards: format, project name, signature. Nothing is written to
// disk before all three pass, so a rejected download leaves the working description as it was.
bool DownloadOvp::parseDescription(const std::vector<uint8_t> &bytes)
{
  if (stopped())
    return false;
  OvBencode reader;
  const std::string described = reader.parseBuffer(bytes) ? ovp_description_project(reader.root) : std::string();
  if (described.empty())
  {
    logdbg(".ovp file format error");
    reportError(OV2_ERROR_OVP);
    return false;
  }
  if (described != name)
  {
    logdbg("The .ovp downloaded for %s describes %s; not installed", name.c_str(), described.c_str());
    reportError(OV2_ERROR_OVP);
    return false;
  }
  if (!usable_by_engine(project->runState, bytes))
  {
    logdbg("The .ovp downloaded for %s is not signed by the maker; not installed", name.c_str());
    reportError(OV2_ERROR_OVP);
    return false;
  }
  const OvParserVal &ovp = reader.root.getMember("ovp");
  if (!project->cleanInstall && ovp.hasMember("respatch"))
  {
    const OvParserVal &respatch = ovp.getMember("respatch");
    if (res_patch_present(respatch) && !project->ovpCacheFolder.text().empty())
      create_ovp_cache_folders(project->ovpCacheFolder, reader.root);
    // When this branch is not taken, resPatch stays empty and patchResources() finds nothing to
    // do.
    resPatch = read_res_patch(respatch);
  }
  if (stopped())
    return false;
  // This has to look before the save below puts a file at that path; afterwards the answer would
  // be "exists" even for a first install.
  project->cleanInstall = !ov_file_exists(ovpPath);
  if (project->cleanInstall)
    logdbg("No previous .ovp file found, so it is clean install");
  if (!ovd_save_new_ovp(ovpPath, bytes))
  {
    reportError(OV2_ERROR_ACCESS_RIGHTS);
    return false;
  }
  return true;
}

// Hands the comparison to the engine and sleeps until it is done or a stop comes. Without an
// engine project changedFiles stays empty, and skipPack() then holds no pack back.
void DownloadOvp::compareWithPrevious()
{
  IOvmira2DownloaderProject *engine = project->project;
  if (!engine)
    return;
  // Reset before the request: an event left set by an earlier comparison would end the wait at
  // once, and a reset after the request could wipe out a quick answer.
  project->compareDoneEvent.reset();
  engine->compareOvp();
  OvEvent *const events[] = {&stopEvent, &project->compareDoneEvent};
  ov_wait_any(events, 2, OV_WAIT_INFINITE);
  if (stopped())
    return;
  // The set is read only after the done event. Clearing the project's copy keeps these names out
  // of the next comparison's result.
  changedFiles = project->changedFiles;
  project->changedFiles.clear();
}

// Records win over the single image. With three records the script reads 1 of 3 while the first is
// patched; with a single image the count stays 0.
void DownloadOvp::patchResources()
{
  respatch_step = 1;
  respatch_steps = int32_t(resPatch.records.size());
  const OvPath &game = project->folder;
  if (!resPatch.records.empty())
  {
    for (const ResPatchRecord &record : resPatch.records)
    {
      for (const OvPath &folder : record.folders)
      {
        // The joined path serves only to test that the folder exists; the patcher gets the game
        // folder and the relative name separately.
        const OvPath target = ov_path_join(game, folder.text());
        if (ov_folder_exists(target))
          patch(game, record.patch, folder.text());
        else
          logdbg("Resource patch target %s doesn't exist", target.c_str());
      }
      // Advances for a record whose folders were missing too, so the step keeps matching the
      // record's place in the list.
      respatch_step++;
    }
    return;
  }
  if (resPatch.single.empty())
    return;
  logdbg("Patching res");
  patch(game, resPatch.single, "res");
}

// A failure here is logged and goes no further: the remaining folders are still patched, and the
// worker still ends with `done`.
void DownloadOvp::patch(const OvPath &game_folder, const std::vector<uint8_t> &image, const std::string &mount)
{
  // The patcher takes the size as a signed 32-bit number, so anything above 2147483647 bytes would
  // not survive the cast below.
  if (image.size() > size_t(std::numeric_limits<int32_t>::max()))
  {
    logdbg("Resource patch image for %s is too large: %llu bytes", mount.c_str(), (unsigned long long)image.size());
    return;
  }
  try
  {
    // Passing `this` makes the patcher report back through setStage(), setProgress(),
    // isCancelled() and skipPack().
    patch_update_game_resources(game_folder.c_str(), project->ovpCacheFolder.c_str(), image.data(),
      int32_t(image.size()), mount.c_str(), this, false, PATCH_IMAGE_FILE, RES_LIST_FILE);
  }
  catch (const KorvelException &e)
  {
    logdbg("Couldn't patch resources: %d %s", int(e.code), e.description);
  }
}

void DownloadOvp::setStage(int stage) { postState(FIRST_PATCH_STATE + stage); }

// Drops repeats before they reach the queue: 450 to 459 all give 45, and only the first of them is
// posted. The last value lives in the project, not in this worker.
void DownloadOvp::setProgress(int tenths_of_percent)
{
  const int percent = tenths_of_percent / 10;
  if (project->lastPercent.exchange(percent) == percent)
    return;
  // At 1000 tenths the taskbar gets 0 while the script still gets 100.
  set_taskbar_progress(percent < 100 ? percent : 0);
  if (progress)
    ScriptCbBase::post(std::make_unique<ScriptCbCalleeInt>(progress.get(), true, percent));
}

// The destructor waits without a limit, and a running patch learns of the stop only by asking
// here.
bool DownloadOvp::isCancelled() { return stopped(); }

// An empty set means there is no comparison result to go by, so nothing is skipped; neither is a
// pack without a path. With only a.pack in the set, b.pack is skipped and a.pack is rebuilt.
bool DownloadOvp::skipPack(const char *pack_path)
{
  return !changedFiles.empty() && pack_path && *pack_path && !changedFiles.count(OvPath(pack_path));
}
