/*
 * Finds a local copy of a file by its digest, using an index that a background thread fills.
 * queueProjectName hands names to that thread, which goes through the records of each name, checks
 * that the game folder still has its package description and passes it to registerOvp; records
 * that fail are deleted. findCopy searches the index and verifies a candidate on disk before
 * returning its path. queueLock guards the waiting names and the loading flag, lock guards the
 * index, so queueing a name does not wait for a search.
 */
#include "ovd_storage.h"

#include "ovd_fileUtils.h"
#include "ovd_ovp.h"

#include <ov_bencode.h>
#include <ov_file.h>
#include <ov_log.h>

#include <algorithm>

class OvdStorage::ProjectLoader final : public OvBetterThread
{
public:
  explicit ProjectLoader(OvdStorage *owner) : OvBetterThread("Shared projects loader"), storage(owner) {}
  ~ProjectLoader() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }
  // Started by the first name; polls for more until the store goes.
  void run() override
  {
    while (!stopEvent.isSet())
    {
      std::string name;
      {
        OvCritSecGuard guard(storage->queueLock);
        // The flag changes in the same locked step that takes the name off the queue, so waitIdle
        // cannot find the queue empty while that name is still to be loaded. It returns to false
        // on a later pass, after loadRecords is done.
        storage->loading = !storage->pendingNames.empty();
        if (storage->loading)
        {
          name = storage->pendingNames.front();
          storage->pendingNames.pop_front();
        }
      }
      if (name.empty())
        stopEvent.wait(100);
      else
        storage->loadRecords(name);
    }
  }

private:
  OvdStorage *const storage;
};

OvPath OvdStorage::defaultFolder()
{
  const OvPath base = ov_special_folder(OV_CSIDL_LOCAL_APPDATA);
  return base.empty() ? OvPath() : ov_path_join(ov_path_join(base, "Brannoc"), "downloads");
}

OvdStorage::OvdStorage(const OvPath &store) : folder(store)
{
  if (folder.empty())
    ov_log(".ovp DB folder not used");
  else
  {
    if (!ov_folder_exists(folder))
      ov_create_folders(folder);
    ov_log(".ovp DB folder %s", folder.c_str());
  }
  projectLoader = std::make_unique<ProjectLoader>(this);
}

OvdStorage::~OvdStorage()
{
  // The loader's body reaches its stop event through `projectLoader`, which
  // unique_ptr::reset clears before the loader's destructor waits for it.
  projectLoader->stopEvent.set();
  projectLoader->waitDone(OV_WAIT_INFINITE);
  projectLoader.reset();
}

void OvdStorage::queueProjectName(const std::string &name)
{
  if (folder.empty())
    return;
  OvCritSecGuard guard(queueLock);
  pendingNames.push_back(name);
  // The result of start() is kept, so after a false the next queued name tries again.
  if (!started)
    started = projectLoader->start();
}

void OvdStorage::waitIdle()
{
  for (;;)
  {
    {
      OvCritSecGuard guard(queueLock);
      if (pendingNames.empty() && !loading)
        return;
    }
    ov_sleep(10);
  }
}

void OvdStorage::saveFolderRecord(const OvPath &game_folder, const std::string &name)
{
  if (game_folder.empty() || name.empty() || folder.empty())
    return;
  const OvPath sub = ov_path_join(folder, name);
  const std::string &text = game_folder.text();
  // The file name is the SHA-1 of the path text, so a game folder has one record per project name
  // and a repeated call stops at the existing file.
  const OvPath record = ov_path_join(sub, ovd_sha1_hex((const uint8_t *)text.data(), text.size()));
  if (ov_file_exists(record))
    return;
  if (!ov_folder_exists(sub) && !ov_create_folder(sub))
  {
    ov_log("Couldn't create folder %s", sub.c_str());
    return;
  }
  OvBencoder writer;
  writer.root.member("folder").setString(text);
  writer.saveToFile(record.c_str());
}

void OvdStorage::loadRecords(const std::string &name)
{
  const OvPath sub = ov_path_join(folder, name);
  if (folder.empty() || !ov_folder_exists(sub))
    return;
  for (const OvPath &record : ov_find_files(sub, "*.*", false))
  {
    if (projectLoader->stopEvent.isSet())
      return;
    OvBytes bytes;
    std::string game_text;
    bool registered = false;
    if (ov_read_file(record, bytes) && parseRecord(bytes, game_text))
    {
      const OvPath game(game_text);
      const OvPath ovp = ov_path_join(game, name + ".ovp");
      if (!game_text.empty() && ov_folder_exists(game) && ov_file_exists(ovp))
        registered = registerOvp(game, ovp);
    }
    // A record is deleted when it cannot be read or parsed, when the folder or its <name>.ovp is
    // gone, or when the description does not load. The stop event is tested again so that a
    // shutdown in the middle does not cost a record.
    if (!registered && !projectLoader->stopEvent.isSet())
    {
      ov_log("Folder %s from %s doesn't exist or have no proper .ovp file", game_text.c_str(), record.c_str());
      ov_delete_file(record);
    }
  }
}

// True says only that the bytes decode to a dictionary; the caller still has to check the path for
// being empty.
bool OvdStorage::parseRecord(const OvBytes &bytes, std::string &game_folder)
{
  OvBencode reader;
  if (!reader.parseBuffer(bytes) || !reader.root.isDict())
    return false;
  game_folder = reader.root.getMember("folder").getStr();
  return true;
}

bool OvdStorage::registerOvp(const OvPath &game_folder, const OvPath &ovp)
{
  OvdOvpData record;
  if (!ovd_load_ovp_file(ovp, record, 0))
    return false;
  // Nothing was added, but false would tell loadRecords that the description is bad.
  if (projectLoader->stopEvent.isSet())
    return true;
  const bool fat = ovd_is_fat_volume(game_folder);
  OvCritSecGuard guard(lock);
  // fileCount enters the same lock that is held here, so OvCritSec has to be re-entrant.
  const size_t before = fileCount();
  const uint32_t index = uint32_t(gameFolders.size());
  gameFolders.emplace_back(game_folder, fat);
  for (const OvdOvpData::FileEntry &entry : record.files)
  {
    // filesByHash stays sorted by digest: the search yields either the existing slot or the place
    // to insert a new one, and findCopy depends on that order.
    auto slot = std::lower_bound(filesByHash.begin(), filesByHash.end(), entry.hash,
      [](const auto &item, const std::string &key) { return item.first < key; });
    if (slot == filesByHash.end() || slot->first != entry.hash)
      slot = filesByHash.insert(slot, {entry.hash, {}});
    std::vector<FileEntry> &list = slot->second;
    const auto before_entry = [](const FileEntry &a, uint32_t folder_index, const OvPath &path) {
      return a.folderIndex != folder_index ? a.folderIndex < folder_index : ov_path_iless(a.path, path);
    };
    // Each list is ordered by folder index, then by path. The new index is the largest so far, so
    // the position falls behind the entries of earlier folders, and the check below skips only a
    // path repeated within this description.
    auto at = std::lower_bound(list.begin(), list.end(), index,
      [&](const FileEntry &a, uint32_t) { return before_entry(a, index, entry.path); });
    if (at != list.end() && at->folderIndex == index && ov_path_iequal(at->path, entry.path))
      continue;
    list.insert(at, {index, entry.path, entry.mtime});
  }
  const size_t added = fileCount() - before;
  if (added)
    ov_log("Registered %zu files from %s", added, ovp.c_str());
  return true;
}

size_t OvdStorage::fileCount()
{
  OvCritSecGuard guard(lock);
  size_t count = 0;
  for (const auto &item : filesByHash)
    count += item.second.size();
  return count;
}

OvPath OvdStorage::findCopy(const std::string &digest, const OvPath &skip_folder, int64_t size)
{
  // Both vectors are filled in step, times[i] belonging to candidates[i], and hold copies, so the
  // index may change once the lock is released.
  std::vector<std::pair<OvPath, bool>> candidates;
  std::vector<int64_t> times;
  {
    OvCritSecGuard guard(lock);
    const auto slot = std::lower_bound(filesByHash.begin(), filesByHash.end(), digest,
      [](const auto &item, const std::string &key) { return item.first < key; });
    if (slot == filesByHash.end() || slot->first != digest)
      return OvPath();
    for (const FileEntry &entry : slot->second)
    {
      if (entry.folderIndex >= gameFolders.size())
        continue;
      const auto &[game, fat] = gameFolders[entry.folderIndex];
      if (ov_path_iequal(game, skip_folder))
        continue;
      candidates.emplace_back(ov_path_join(game, entry.path.text()), fat);
      times.push_back(entry.mtime);
    }
  }
  // Hashing reads whole files: outside the lock, so the loader and other
  // projects are not held up.
  for (size_t i = 0; i < candidates.size(); ++i)
  {
    const auto &[path, fat] = candidates[i];
    // The cheap tests come first, so only a file with the wanted size and a matching time is
    // hashed. FAT keeps write times in 2-second steps, hence the flag passed to the comparison.
    if (!ov_file_exists(path) || ov_file_size(path) != size ||
        !ovd_file_times_match(times[i], ov_file_mtime(path), fat))
      continue;
    if (ovd_file_sha1_hex(path) == digest)
      return path;
    ov_log("Copy candidate %s has the size and time but not the content", path.c_str());
  }
  return OvPath();
}
