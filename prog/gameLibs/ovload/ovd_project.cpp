/*
 * Turns the launcher's requests into action objects and keeps the description, pack selection and
 * flags that those actions read. A request goes through post to the action manager's thread;
 * results come back through setState, setError and the notification operations, which call the
 * callback. The description filled by loadOvp is also read by the size and status queries, which
 * take the lock for it. Checking, comparing, seeding, purifying and uninstalling call stop before
 * they post, while download and update post directly. The action thread has to end before the
 * fields it reads are destroyed, so destructors begin with endActions.
 */
#include "ovd_project.h"

#include "ovd_checkFast.h"
#include "ovd_compare.h"
#include "ovd_download.h"
#include "ovd_fileUtils.h"
#include "ovd_loader.h"
#include "ovd_ltStorage.h"
#include "ovd_partial.h"
#include "ovd_purify.h"
#include "ovd_update.h"
#include "ovd_uninstall.h"

#include <ovload/ovd_obsolete.h>
#include <ovload/ovd_ovpFile.h>
#include <ovload/ovd_ovpStatus.h>

#include <ov_log.h>

namespace
{
// Empties the game folder's ".obsolete" folder once, beside the actions.
class ClearObsolete final : public OvBetterThread
{
public:
  explicit ClearObsolete(const OvPath &game_folder) : OvBetterThread("Clear .obsolete"), folder(game_folder) {}
  // The thread works with folder and stopEvent, which are destroyed right after this body. It is
  // therefore signalled first and then waited for without a time limit.
  ~ClearObsolete() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }
  void run() override { ovd_clear_obsolete(folder, &stopEvent); }

private:
  const OvPath folder;
};

// Copies a C array into a set: null entries are skipped, duplicates merge and empty strings stay.
// A null array gives an empty set whatever the count says.
std::set<std::string> non_null(const char *const *texts, uint32_t count)
{
  std::set<std::string> out;
  for (uint32_t i = 0; texts && i < count; ++i)
    if (texts[i])
      out.insert(texts[i]);
  return out;
}

// With length 100 and zipSize 40 the result is 140 when hasKind is set and 100 when it is not.
int64_t entry_size(const OvdOvpData::FileEntry &entry) { return entry.length + (entry.hasKind ? entry.zipSize : 0); }
} // namespace

OvdProject::OvdProject(OvdLoader *owner, const std::string &project_name, const OvPath &game_folder,
  IOvmira2DownloaderProjectCB *cb) :
  name(project_name), folder(game_folder), loader(owner), callback(cb)
{
  obsoleteCleaner = std::make_unique<ClearObsolete>(folder);
  actions = std::make_unique<ActionManager>(this);
  // No action is posted during construction, so the thread may start before the fields below are
  // filled.
  actions->start();
  // Appended, not set: a dotted project name keeps its tail.
  ovpPath = ov_ovp_path(folder, name);
  fatVolume = ovd_is_fat_volume(folder);
  if (fatVolume)
  {
    // FAT32 has no sparse files. Nothing here turns the flag on again afterwards.
    sparseFiles = false;
    ov_log("FAT32 detected");
  }
  // Takes addresses, not values, so the cache folder and sparse flag may still change after this.
  // The member is declared after the fields it points to and is therefore destroyed before them.
  storageState = std::make_unique<LtStorageState>(&ovp, &folder, &ovpCacheFolder, &sparseFiles, &fatVolume);
  obsoleteCleaner->start();
  // Inside the constructor this virtual call reaches this class's own onStatus, so the first
  // status goes straight to the callback even when the object is a queued project.
  onStatus(OV2_STATE_UNKNOWN, OV2_STATE_UNKNOWN);
}

OvdProject::~OvdProject()
{
  // retireCache below reads the description without the lock, which is possible only once no
  // action runs. If a derived destructor has already ended the thread, this does nothing.
  endActions();
  lastError = OV2_ERROR_NONE;
  errorText.clear();
  if (!ovpCacheFolder.empty())
    retireCache();
  obsoleteCleaner.reset();
}

// Files of the contents cache that the description no longer lists go to
// the game folder's ".obsolete"; an emptied cache folder goes.
void OvdProject::retireCache()
{
  const OvPathSet cached = ov_find_files(ovpCacheFolder, "*.*", true);
  if (!cached.empty())
  {
    std::set<OvPath> needed;
    for (const OvdOvpData::FileEntry &entry : ovp.files)
      needed.insert(ov_path_join(ovpCacheFolder, entry.path.text()));
    bool keep = false;
    // A file that could not be moved counts as kept. The old value of keep is tested last, so the
    // move is still tried for the remaining files after one has been kept.
    for (const OvPath &file : cached)
      keep = needed.count(file) || !ovd_move_to_obsolete(file, folder) || keep;
    if (keep)
      return;
  }
  const OvPathSet folders = ov_find_folders(ovpCacheFolder, "*.*", true);
  bool all = true;
  // Walked backwards so that a nested folder such as a/b goes before its parent a. Testing all
  // last means one failure does not end the attempts.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    all = ov_delete_folder(*it) && all;
  if (all)
    ov_delete_folder(ovpCacheFolder);
}

// Only a running download has a network status and peers.
bool OvdProject::getNetStatus(OvdNetStatus *status) { return status && actions->getNetStatus(status); }

IOvmira2DownloaderPeers *OvdProject::getPeers() { return actions->getPeers(); }

IOvmira2Ovp *OvdProject::getOvp()
{
  // Mode 0 accepts a description that is already loaded, even if the file has changed since. Null
  // is returned only when nothing is loaded and loading fails.
  if (!loadOvp(0))
    return nullptr;
  OvdOvpStatus *status = new OvdOvpStatus;
  OvCritSecGuard guard(lock);
  status->assign(ovp);
  return status;
}

void OvdProject::stop()
{
  actions->stop();
  // Forgetting the last code lets setError report the same failure again for the next request.
  lastError = OV2_ERROR_NONE;
  errorText.clear();
}

bool OvdProject::pause()
{
  if (state != OV2_STATE_DOWNLOADING)
    return false;
  actions->pause();
  return true;
}

bool OvdProject::resume()
{
  // Passed on in every state, unlike pause, which is refused outside a download.
  actions->resume();
  return true;
}

bool OvdProject::isPaused() { return actions->isPaused(); }

void OvdProject::post(Action *action) { actions->setAction(action); }

void OvdProject::endActions()
{
  // Both a derived destructor and this class's own call this, so the second call finds null and
  // returns.
  if (!actions)
    return;
  actions->stop();
  actions.reset();
}

void OvdProject::checkFast()
{
  stop();
  post(new CheckFast(this));
}

// The confirmation flag is handed over when the action is built, so requireDownloadConfirmation
// belongs before the request. Without a stop here, the last error stays as it was.
void OvdProject::download() { post(new Download(this, "Files download", confirmationRequired)); }

void OvdProject::update() { post(new Update(this, confirmationRequired)); }
void OvdProject::seed()
{
  stop();
  post(new Seed(this));
}

void OvdProject::compareOvp()
{
  stop();
  post(new OvpCompare(this));
}

void OvdProject::uninstall()
{
  stop();
  post(new Uninstall(this));
}

bool OvdProject::downloadFiles(const char *const *paths, uint32_t count)
{
  if (!paths || !count)
    return false;
  // Paths add up in requestedFiles over several calls; null and empty ones are skipped.
  for (uint32_t i = 0; i < count; ++i)
    if (paths[i] && *paths[i])
      requestedFiles.insert(OvPath(paths[i]));
  if (requestedFiles.empty())
    return false;
  // While the project is in another state no new action is posted, and the result only tells
  // whether the running action is a download. The paths have joined requestedFiles by then, even
  // when the answer is false.
  if (state != OV2_STATE_UNKNOWN)
    return actions->queryRunning(OvdRtti::KIND_DOWNLOAD) != nullptr;
  post(new PartialDownload(this));
  return true;
}

void OvdProject::purify(const char *const *keep, uint32_t count)
{
  stop();
  // These strings are paths to spare, not masks. An empty list is valid and spares nothing extra.
  post(new Purify(this, non_null(keep, count)));
}

void OvdProject::purifyEx(const char *const *masks, uint32_t count, const char *const *ignore_masks,
  uint32_t ignore_count)
{
  // Without a mask the masked form would become the purification of every
  // unknown file.
  const std::set<std::string> mask_set = non_null(masks, count);
  if (mask_set.empty())
  {
    ov_log("Purify without masks ignored");
    return;
  }
  // Comes after the mask test, so an ignored request leaves the running action alone.
  stop();
  post(new Purify(this, mask_set, non_null(ignore_masks, ignore_count)));
}

void OvdProject::confirmDownload() { actions->confirm(); }

void OvdProject::setOvpCache(const char *cache)
{
  if (!cache || !*cache)
  {
    ovpCacheFolder = OvPath();
    ov_log(".ovp contents caching off");
    return;
  }
  // A relative cache path is taken from the game folder. An empty ovpCacheFolder is what marks
  // caching as off.
  ovpCacheFolder = ov_path_make_full(folder, OvPath(cache));
  ov_log("Using .ovp contents cache in %s", ovpCacheFolder.c_str());
}

void OvdProject::enableContentPacks(const char *requests)
{
  if (!requests || !*requests)
  {
    contentPackFolder = OvPath();
    ov_log("Content packs list clear");
    return;
  }
  contentPackFolder = OvPath(requests);
  // With enableOvpPacks the selection comes from the description, so request files are not read.
  // The folder is still remembered because writePackRequests writes there.
  if (ovpPacks)
    return;
  // Drops packs and tags enabled earlier, so enablePack and enableTag have to be called after this
  // operation to have an effect.
  enabledPacks.clear();
  enabledTags.clear();
  selectionLogged = false;
  ov_log("Looking for content pack requests in %s", contentPackFolder.c_str());
  for (const OvPath &request : ov_find_files(contentPackFolder, "*.rq2", false))
  {
    ov_log("Found pack request %s", request.c_str());
    // Only the file name matters: a request file "extra.rq2" enables the pack "extra", and its
    // content is not read.
    enablePack(ov_path_strip_extension(ov_path_file_name(request.text()).text()).c_str());
  }
  for (const OvPath &request : ov_find_files(contentPackFolder, "*.rqp", false))
  {
    ov_log("Found partial pack request %s", request.c_str());
    const std::string pack = ov_path_strip_extension(ov_path_file_name(request.text()).text()).text();
    if (pack.empty())
      continue;
    // Partial packs are kept as tags apart from enabledTags, because isFileWanted accepts their
    // files only when they are already on disk.
    partialPacks.insert(ovd_pack_tag(pack));
    selectionLogged = false;
    ov_log("Enable partial pack %s", pack.c_str());
  }
}

void OvdProject::enablePack(const char *pack)
{
  if (!pack || !*pack)
    return;
  // The name is needed for writing request files, the tag for matching the description's entries
  // in isFileWanted.
  enabledPacks.insert(pack);
  enabledTags.insert(ovd_pack_tag(pack));
  selectionLogged = false;
  ov_log("Enable pack %s", pack);
}

void OvdProject::enableTag(const char *tag)
{
  if (!tag || !*tag)
    return;
  enabledTags.insert(tag);
  selectionLogged = false;
  ov_log("Enable tag %s", tag);
}

void OvdProject::setPackPriority(const char *pack, int32_t priority)
{
  if (!pack || !*pack)
    return;
  // Stored for selectOvpPacks, where priority 0 leaves a pack out, and also passed on to the
  // action manager for a running action.
  packPriorities[pack] = priority;
  actions->setPackPriority(pack, priority);
}

uint64_t OvdProject::getPackFilesSize(const char *pack)
{
  if (!pack)
    return 0;
  const std::string tag = ovd_pack_tag(pack);
  // The description is not loaded here, so the sum is 0 as long as none has been loaded.
  OvCritSecGuard guard(lock);
  uint64_t total = 0;
  for (const OvdOvpData::FileEntry &entry : ovp.files)
    if (entry.inPack && entry.tags.count(tag))
      total += uint64_t(entry_size(entry));
  return total;
}

uint64_t OvdProject::getPacksFilesSize(const char *const *packs, uint32_t count)
{
  std::set<std::string> tags;
  bool outside = false;
  for (const std::string &pack : non_null(packs, count))
  {
    // The name "-" asks for the files that belong to no pack.
    if (pack == "-")
      outside = true;
    else
      tags.insert(ovd_pack_tag(pack));
  }
  loadOvp(0);
  OvCritSecGuard guard(lock);
  uint64_t total = 0;
  // An entry shared by several of the listed packs counts once. A file of size 100 in two packs
  // adds 100 here, whereas adding up two getPackFilesSize calls would give 200.
  for (const OvdOvpData::FileEntry &entry : ovp.files)
    if (entry.inPack ? entry.hasAnyTag(tags) : outside)
      total += uint64_t(entry_size(entry));
  return total;
}

void OvdProject::setStrictTags()
{
  strictTags = true;
  selectionLogged = false;
}

void OvdProject::setFileTimeCheckMode(int32_t mode)
{
  fileTimeCheckMode = mode;
  static const char *const names[] = {"check", "ignore", "force"};
  // The range test guards the array index: a mode outside 0 to 2 is stored all the same and logged
  // with an empty name.
  ov_log("File time check mode set to %s", mode >= 0 && mode <= 2 ? names[mode] : "");
}

void OvdProject::addGlobalGroupName(const char *group)
{
  if (group && *group)
    ovd_ovp_add_extra_platform_key(group);
}

void OvdProject::setPreviousOvpPath(const char *path)
{
  if (path)
    previousOvpPath = OvPath(path);
}

void OvdProject::addExtraFile(const char *path)
{
  if (path && *path)
    extraFiles.insert(ov_path_make_full(folder, OvPath(path)));
}

void OvdProject::copyPacksFrom(IOvmira2DownloaderProject *other)
{
  // The cast is unchecked, so the other project must be an OvdProject. Its packs and tags replace
  // the ones here instead of being merged with them.
  OvdProject *from = static_cast<OvdProject *>(other);
  if (!from)
    return;
  enabledPacks = from->enabledPacks;
  enabledTags = from->enabledTags;
  selectionLogged = false;
}

void OvdProject::addCleanupMask(const char *mask)
{
  if (mask && *mask)
    cleanupMasks.insert(mask);
}

void OvdProject::addCleanupIgnoreMask(const char *mask)
{
  if (mask && *mask)
    cleanupIgnoreMasks.insert(mask);
}

bool OvdProject::stopCurrent() { return actions->stopCurrent(); }

void OvdProject::onStatus(int32_t new_state, int32_t previous) { callback->onStateChanged(new_state, previous); }
void OvdProject::onProgress(float percent) { callback->onProgress(percent); }
void OvdProject::onError(int32_t code) { callback->onError(code); }
void OvdProject::onNetStatus(const OvdNetStatus *status) { callback->onNetworkStats(status); }

void OvdProject::onTerminated()
{
  // Called before the state changes, so getState still gives the action's last state inside the
  // callback. The change after it is forced and is reported even if the state was already unknown.
  callback->onActionTerminated();
  setState(OV2_STATE_UNKNOWN, true);
}

void OvdProject::onCheckDone(OvdStrings *bad_files)
{
  // A null list selects the callback without a result list. Otherwise the list belongs to this
  // call and is released as soon as the callback returns.
  if (!bad_files)
    return callback->onFilesCheckDone();
  callback->onFilesCheckResult(bad_files);
  bad_files->release();
}

void OvdProject::onDownloadDone() { callback->onDownloadDone(); }
void OvdProject::onUninstallDone() { callback->onUninstallDone(); }
void OvdProject::onPurifyDone() { callback->onPurifyDone(); }

void OvdProject::onFilesToDownload(OvdStrings *files, uint64_t files_size, uint64_t pieces_size)
{
  // Without a list the sizes are not reported either.
  if (!files)
    return;
  callback->onFilesToDownload(files);
  files->release();
  callback->onDownloadSize(files_size, pieces_size);
}

void OvdProject::onPackComplete(const std::string &pack) { callback->onContentPackComplete(pack.c_str()); }
void OvdProject::onFileComplete(const OvdOvpData::FileEntry &entry) { callback->onFileComplete(entry.path.c_str()); }
void OvdProject::onTorrentPause(bool paused) { callback->onTorrentPause(paused); }

void OvdProject::onOvpCompareDone(OvdStrings *files)
{
  // A null list is passed on here, so the callback has to accept it.
  callback->onFilesStatus(files);
  if (files)
    files->release();
}

void OvdProject::stopAll() { actions->stop(); }

void OvdProject::setState(int32_t new_state, bool force)
{
  if (!force && new_state == state)
    return;
  // The exchange reads the old state and writes the new one in one step, so the reported pair
  // belongs to this change.
  const int32_t previous = state.exchange(new_state);
  onStatus(new_state, previous);
}

void OvdProject::setError(int32_t code)
{
  // Reports a code only when it differs from the last one: A, A, B gives two calls. The exchange
  // is atomic because stop may clear the code from another thread.
  if (lastError.exchange(code) == code)
    return;
  onError(code);
}

void OvdProject::repeatError(int32_t code)
{
  lastError = code;
  onError(code);
}

void OvdProject::resetStatus()
{
  if (state != OV2_STATE_UNKNOWN)
    setState(OV2_STATE_UNKNOWN, false);
  lastError = OV2_ERROR_NONE;
  errorText.clear();
}

bool OvdProject::loadOvp(int mode)
{
  OvCritSecGuard guard(lock);
  // Both values are taken before the file is read. If it is replaced during the read, the stored
  // values no longer match and the next call with mode 1 reads it again.
  const int64_t size = ov_file_size(ovpPath);
  const int64_t time = ov_file_mtime(ovpPath);
  if (!ovp.files.empty())
  {
    if (mode == 0)
      return true;
    if (mode != 2 && size == ovpFileSize && time == ovpFileTime)
    {
      if (mode == 1)
        for (OvdOvpData::FileEntry &entry : ovp.files)
          entry.state = OV2_FILE_UNCHECKED;
      ov_log("Using previously loaded %s", ovpPath.c_str());
      return true;
    }
    // The old description is gone from here on, so a failure below leaves the project without one.
    ovp.reset();
  }
  OvBytes bytes;
  if (!ov_read_file(ovpPath, bytes))
  {
    ov_log("Couldn't load file %s", ovpPath.c_str());
    return false;
  }
  // A description names programs to install and processes to close: only
  // the maker's is used.
  if (!ovd_verify_ovp_sign(bytes, loader->ovpSignKey()))
  {
    if (!loader->allowUnsignedOvp())
    {
      ov_log("Package description %s is not signed by the maker and is not used", ovpPath.c_str());
      return false;
    }
    ov_log("Using package description %s without a valid signature (developer setting)", ovpPath.c_str());
  }
  ov_log("Parsing %s...", ovpPath.c_str());
  if (!ovd_parse_ovp(bytes, ovp, OVD_OVP_KEEP_PIECES))
    return false;
  // Stored only after a successful parse, so they describe the file that ovp came from.
  ovpFileSize = size;
  ovpFileTime = time;
  selectionLogged = false;
  return true;
}

bool OvdProject::loadPreviousOvp(OvdOvpData &record)
{
  // A path set by the launcher takes precedence over the backup of the current description.
  const OvPath path = previousOvpPath.empty() ? ovd_ovp_backup_path(ovpPath) : previousOvpPath;
  if (!ov_file_exists(path))
  {
    ov_log("File %s doesn't exist", path.c_str());
    return false;
  }
  if (!ovd_load_ovp_file(path, record, 0))
  {
    ov_log("Couldn't load %s", path.c_str());
    return false;
  }
  return true;
}

bool OvdProject::isFileWanted(size_t index)
{
  if (index >= ovp.files.size())
    return false;
  OvdOvpData::FileEntry &entry = ovp.files[index];
  const bool tagged = entry.hasAnyTag(enabledTags);
  // Files outside packs are wanted by default; strict tags make them need an enabled tag as well.
  if (!entry.inPack)
    return strictTags ? tagged : true;
  if (tagged)
    return true;
  if (!entry.hasAnyTag(partialPacks))
    return false;
  // Decided once, at the first question, and kept in the entry. A file that appears or vanishes
  // later does not change the answer until the description is read anew.
  if (entry.partialPick == OvdPartialPick::Undecided)
  {
    const bool present = ov_file_exists(ovd_resolve_file(folder, ovpCacheFolder, entry.path, nullptr));
    entry.partialPick = present ? OvdPartialPick::Wanted : OvdPartialPick::Skipped;
    if (present)
      ov_log("Additional download %s", entry.path.c_str());
  }
  return entry.partialPick == OvdPartialPick::Wanted;
}

void OvdProject::selectOvpPacks()
{
  // Without priorities the description's packs replace the selection; with them they are added to
  // it, except those at priority 0. For packs a, b and c with only b set to 0, a and c are added.
  if (packPriorities.empty())
    enabledPacks = ovp.packs;
  else
    for (const std::string &pack : ovp.packs)
    {
      const auto priority = packPriorities.find(pack);
      if (priority == packPriorities.end() || priority->second != 0)
        enabledPacks.insert(pack);
    }
  // The tags are rebuilt from the packs alone, so tags set through enableTag do not survive this.
  enabledTags.clear();
  selectionLogged = false;
  for (const std::string &pack : enabledPacks)
  {
    enabledTags.insert(ovd_pack_tag(pack));
    ov_log("Enable pack %s", pack.c_str());
  }
}

void OvdProject::writePackRequests()
{
  if (contentPackFolder.empty())
    return;
  for (const std::string &pack : enabledPacks)
  {
    const OvPath request = ov_path_join(contentPackFolder, pack + ".rq2");
    // An existing request is left untouched. The name follows the form that enableContentPacks
    // turns back into a pack name.
    if (!ov_file_exists(request) && ov_write_file(request, "1"))
      ov_log("Created %s", request.c_str());
  }
}

void OvdProject::forcePeers(const std::set<std::pair<std::string, int32_t>> &peers)
{
  if (actions)
    actions->forcePeers(peers);
}

IOvmira2String *OvdProject::translateUnpackPath(const char *destination, const char *entry, int32_t flag)
{
  // The caller needs the returned string, so this cannot wait in a queue as a notification can.
  return callback->translateUnpackPath(destination, entry, flag);
}
