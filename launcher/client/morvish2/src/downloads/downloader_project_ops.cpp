// The operations scripts start on a download project: each long one stops
// what ran before, stores the closures that will get its results and queues
// one engine action; the rest forward to the engine project. Main thread.
#include "downloader_projects.h"

#include <window_messages.h>

#include <ov_file.h>
#include <util/kvl_log.h>

#include <vbind/vbindObject.h>

namespace
{
// Native closures count as well, so a callback may be a function bound from C++.
bool isClosure(const Vbind::Object &value)
{
  return value.GetType() == OT_CLOSURE || value.GetType() == OT_NATIVECLOSURE;
}

// A value that is not a closure (null among them) means no closure.
void store(SqMainHolder &holder, const Vbind::Object &value)
{
  // The reset matters: the holder may still keep the closure of an earlier operation, which would
  // otherwise receive the reports of this one.
  if (isClosure(value))
    holder.assign(value.GetVM(), value.GetObject(), true);
  else
    holder.reset();
}

// Declared parameters, the implicit `this` counted; 0 when unknown.
SQInteger declaredParameters(const Vbind::Object &closure)
{
  HSQUIRRELVM vm = closure.GetVM();
  const SQInteger top = sq_gettop(vm);
  // sq_getclosureinfo looks at a stack slot, so the closure is pushed for the query and the saved
  // top restored afterwards, whether the query succeeded or not.
  closure.Push();
  SQInteger params = 0, free_vars = 0;
  if (SQ_FAILED(sq_getclosureinfo(vm, -1, &params, &free_vars)))
    params = 0;
  sq_settop(vm, top);
  return params;
}

// The pointers borrow from `texts`, which must outlive the result and stay unchanged while it is
// used.
std::vector<const char *> cStrings(const std::vector<std::string> &texts)
{
  std::vector<const char *> pointers;
  pointers.reserve(texts.size());
  for (const std::string &t : texts)
    pointers.push_back(t.c_str());
  return pointers;
}
} // namespace

// Common start of the long operations; false means there is no engine project and the caller must
// start nothing. Closures are not cleared here: each operation stores over the ones it uses.
bool DownloaderProject::beginOperation(bool save_status_first)
{
  // Waits without a limit for a package-description worker to end, as that worker holds this
  // project and would otherwise run beside the new action.
  stopWorker();
  if (save_status_first)
    saveFilesStatus();
  // No real percentage equals -1, so the first progress report gets through onProgress even when
  // it is 0; later repeats of the same whole percent are dropped there.
  lastPercent = -1;
  set_taskbar_progress(0);
  IOvmira2DownloaderProject *engine = project;
  if (!engine)
  {
    logdbg("Project %s at %s has no download engine project, nothing started", name.c_str(), folder.c_str());
    return false;
  }
  engine->stopActions();
  return true;
}

void DownloaderProject::checkFilesFast(const Vbind::Object &progress, const Vbind::Object &check_done,
  const Vbind::Object &broken_files)
{
  if (!beginOperation(false))
    return;
  // Stored only after beginOperation succeeded, so without an engine project none of these
  // closures is kept or called.
  store(closures.onProgress, progress);
  store(closures.onCheckDone, check_done);
  store(closures.onBrokenFiles, broken_files);
  // Set before the engine starts: onFilesCheckResult reads it to choose between the broken-files
  // closure and the uninstall's message box.
  operation = OPERATION_CHECK;
  project.load()->checkFast();
}

// The native caller's form of the check. The sink hears (true, true) when the files are good,
// (true, false) when some are bad and (false, false) on an error or when nothing could start.
void DownloaderProject::checkFilesFast(IScriptCall *sink)
{
  if (!beginOperation(false))
  {
    if (sink)
      sink->done(false, false);
    return;
  }
  // The notification that answers clears this pointer before calling the sink, so one check
  // answers it once.
  syncSink = sink;
  operation = OPERATION_CHECK;
  project.load()->checkFast();
}

// Replaces all six together, so a callback the script left out is cleared rather than inherited
// from the last transfer.
void DownloaderProject::storeTransferClosures(const Vbind::Object &progress, const Vbind::Object &done,
  const Vbind::Object &error, const Vbind::Object &state, const Vbind::Object &net_status,
  const Vbind::Object &pack_complete)
{
  store(closures.onProgress, progress);
  store(closures.onDone, done);
  store(closures.onError, error);
  store(closures.onState, state);
  store(closures.onNetStatus, net_status);
  store(closures.onPackComplete, pack_complete);
}

void DownloaderProject::download(const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error,
  const Vbind::Object &state, const Vbind::Object &net_status, const Vbind::Object &pack_complete)
{
  if (!beginOperation(false))
    return;
  storeTransferClosures(progress, done, error, state, net_status, pack_complete);
  operation = OPERATION_DOWNLOAD;
  project.load()->download();
}

void DownloaderProject::updateGameVersion(const Vbind::Object &progress, const Vbind::Object &done,
  const Vbind::Object &error, const Vbind::Object &state, const Vbind::Object &net_status,
  const Vbind::Object &pack_complete)
{
  // Unlike download(), this saves the files' status before the engine's current actions are
  // stopped.
  if (!beginOperation(true))
    return;
  storeTransferClosures(progress, done, error, state, net_status, pack_complete);
  operation = OPERATION_UPDATE;
  project.load()->update();
}

void DownloaderProject::uninstall(const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error)
{
  if (!beginOperation(false))
    return;
  store(closures.onProgress, progress);
  store(closures.onDone, done);
  store(closures.onError, error);
  // With this value, files reported as bad are listed in a message box instead of going to a
  // closure.
  operation = OPERATION_UNINSTALL;
  project.load()->uninstall();
}

void DownloaderProject::forceSeeding(const Vbind::Object &net_status)
{
  if (!beginOperation(false))
    return;
  // Must come before the store below, or it would drop the closure just given. Seeding keeps only
  // the network status callback.
  closures.reset();
  syncSink = nullptr;
  store(closures.onNetStatus, net_status);
  operation = OPERATION_SEEDING;
  project.load()->seed();
}

void DownloaderProject::purify(const Vbind::Object &done, const std::vector<std::string> &masks,
  const std::vector<std::string> &ignore_masks)
{
  if (!beginOperation(false))
    return;
  if (isClosure(done))
  {
    // The count includes `this`: function(ok) declares 2 and gets the result through onCheckDone,
    // while function() declares 1 and is called without a value through onDone.
    const bool wants_result = declaredParameters(done) >= 2;
    // The other holder is emptied because onPurifyDone tries onCheckDone first, so a leftover
    // there would take the call meant for onDone.
    store(wants_result ? closures.onCheckDone : closures.onDone, done);
    (wants_result ? closures.onDone : closures.onCheckDone).reset();
  }
  operation = OPERATION_PURIFY;
  // Named locals, because the data() pointers passed below must stay valid until purifyEx returns.
  const std::vector<const char *> mask_list = cStrings(masks), ignore_list = cStrings(ignore_masks);
  project.load()->purifyEx(mask_list.data(), uint32_t(mask_list.size()), ignore_list.data(),
    uint32_t(ignore_list.size()));
}

// The worker is stopped even without an engine project. Stored closures stay, so later
// notifications can still reach the script.
void DownloaderProject::stopDownload()
{
  stopWorker();
  if (IOvmira2DownloaderProject *engine = project)
    engine->stop();
}

// Like the other forwarders below that return nothing, this does nothing, and logs nothing,
// without an engine project.
void DownloaderProject::addCleanupMask(const char *mask)
{
  if (IOvmira2DownloaderProject *engine = project)
    engine->addCleanupMask(mask);
}

void DownloaderProject::addCleanupIgnoreMask(const char *mask)
{
  if (IOvmira2DownloaderProject *engine = project)
    engine->addCleanupIgnoreMask(mask);
}

void DownloaderProject::enableContentPack(const char *pack)
{
  if (IOvmira2DownloaderProject *engine = project)
    engine->enablePack(pack);
}

void DownloaderProject::enableContentPacks(const char *content_folder)
{
  if (IOvmira2DownloaderProject *engine = project)
    engine->enableContentPacks(content_folder);
}

void DownloaderProject::ignoreFileTimeInFastCheck()
{
  if (IOvmira2DownloaderProject *engine = project)
    engine->setFileTimeCheckMode(1);
}

void DownloaderProject::forceFileTimeInFastCheck()
{
  if (IOvmira2DownloaderProject *engine = project)
    engine->setFileTimeCheckMode(2);
}

// A result of 0 may also mean that there is no engine project.
uint64_t DownloaderProject::getPackFilesSize(const char *pack)
{
  IOvmira2DownloaderProject *engine = project;
  return engine ? engine->getPackFilesSize(pack) : 0;
}

uint64_t DownloaderProject::getPacksFilesSize(const std::set<std::string> &packs)
{
  IOvmira2DownloaderProject *engine = project;
  if (!engine)
    return 0;
  // Borrows the names from the set for the one engine call; being a set, it names each pack once.
  std::vector<const char *> names;
  names.reserve(packs.size());
  for (const std::string &p : packs)
    names.push_back(p.c_str());
  return engine->getPacksFilesSize(names.data(), uint32_t(names.size()));
}

void DownloaderProject::setPackPriority(const char *pack, int32_t priority)
{
  if (IOvmira2DownloaderProject *engine = project)
    engine->setPackPriority(pack, priority);
}

void DownloaderProject::resetFastCheckResult()
{
  if (IOvmira2DownloaderProject *engine = project)
    engine->resetFastCheckResult();
}

// Null without an engine project, so callers must test the result.
IOvmira2Ovp *DownloaderProject::getOvp()
{
  IOvmira2DownloaderProject *engine = project;
  return engine ? engine->getOvp() : nullptr;
}

bool DownloaderProject::ovpExist()
{
  IOvmira2DownloaderProject *engine = project;
  // Looks at the disk on each call, so the answer follows the file as it comes and goes.
  return engine && ov_file_exists(OvPath(engine->getOvpPath()));
}
