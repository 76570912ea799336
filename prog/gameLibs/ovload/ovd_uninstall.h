// OvdProject::Uninstall: removes an installed game, every file the package
// description lists, the entries unpacked from its archives and the folders
// that become empty. It shares the download's preparation (a readable
// description that makes a valid torrent) but never adds the torrent.
// Files that cannot be deleted go into the failed list, which the launcher
// gets instead of the done notification. Nothing outside the game folder,
// and neither the description, its backups nor its resume data, is touched
// (OvdFolderGuard).
#pragma once

#include "ovd_download.h"

class OvdProject::Uninstall final : public OvdProject::Download
{
public:
  explicit Uninstall(OvdProject *project);

  void run() override;
  // Always true, so one entry that stays does not keep the others.
  bool processFile(zip_t *archive, zip_uint64_t index, zip_file_t *entry, const OvPath &target,
    const zip_stat_t &info, int32_t kind) override;

private:
  void removeFile(const OvPath &path);
  // Every folder between `path` and the game folder.
  void addFolders(const OvPath &path);
  void removeFolders();

  OvdStringsPtr failed;
  std::set<OvPath> folders;
};
