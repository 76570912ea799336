// OvdStorage: the per-user store of which game folders hold an installation
// of which project, and an index of every file those installations hold, by
// SHA-1 digest, built from their package descriptions. A download copies a
// file another installation already holds instead of fetching it.
//
// On disk: <store>/<project name>/<sha1 of the game folder's path>, each a
// bencoded {"folder": path}. In memory the index only grows during a
// process; the records of a project name are loaded on a background thread
// ("Shared projects loader") when a project of that name is created.
#pragma once

#include <ov_path.h>
#include <ov_text.h>
#include <ov_threads.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class OvdStorage
{
public:
  // The store lives in `folder`; an empty folder turns it off.
  explicit OvdStorage(const OvPath &folder);
  ~OvdStorage();
  // $XDG_DATA_HOME/Brannoc/downloads (or ~/.local/share/...).
  static OvPath defaultFolder();

  // Main thread: the records of this name are loaded in the background.
  void queueProjectName(const std::string &name);
  // Writes the game folder's record unless there is one.
  void saveFolderRecord(const OvPath &game_folder, const std::string &name);
  // Adds every file of the description to the index.
  bool registerOvp(const OvPath &game_folder, const OvPath &ovp);
  // A file elsewhere on the machine whose SHA-1 is `digest` (40 lower-case
  // hex digits), of `size` bytes and the registered time, outside
  // `skip_folder`; empty when there is none. The candidate's content is
  // hashed: a file that was changed in place keeps its size and time.
  OvPath findCopy(const std::string &digest, const OvPath &skip_folder, int64_t size);
  size_t fileCount();
  // The game folder a record file names; false when the bytes are not a
  // record.
  static bool parseRecord(const OvBytes &bytes, std::string &game_folder);
  // Waits until the queued names are loaded (for tests and shutdown).
  void waitIdle();

  const OvPath folder;

private:
  class ProjectLoader;
  struct FileEntry
  {
    uint32_t folderIndex;
    OvPath path;
    int64_t mtime;
  };
  void loadRecords(const std::string &name);

  OvCritSec lock;
  std::vector<std::pair<OvPath, bool>> gameFolders; // folder, FAT volume
  std::vector<std::pair<std::string, std::vector<FileEntry>>> filesByHash;
  OvCritSec queueLock;
  std::deque<std::string> pendingNames;
  bool loading = false; // a name is being loaded
  bool started = false;
  std::unique_ptr<ProjectLoader> projectLoader;
};
