// OvdProject::Purify: cleans a game folder of files that are not part of
// the installation. Two forms:
// - "Purify" removes every file and folder under the game folder that the
//   description does not list, apart from the paths the caller keeps, the
//   description and its backup, the entries of the package's archives and
//   the content-pack request and version files, in one walk of the folder
//   that never follows a link (ovd_purify_walk);
// - "PurifyEx" removes only files (and then empty folders) whose relative
//   path matches one of the caller's masks and none of the ignore masks.
// Both keep every file the description lists, selected or not (a pack that
// is not enabled may still be installed), with the entries of every listed
// archive, and act only through OvdFolderGuard. Files that stay are handed
// to the launcher as full paths instead of the done notification.
#pragma once

#include "ovd_folderGuard.h"
#include "ovd_project.h"

#include <memory>
#include <set>
#include <string>

class OvdProject::Purify final : public OvdProject::Action
{
public:
  // "Purify": relative paths to keep are taken in the game folder.
  Purify(OvdProject *project, const std::set<std::string> &keep);
  // "PurifyEx".
  Purify(OvdProject *project, const std::set<std::string> &masks, const std::set<std::string> &ignore_masks);

  void run() override;
  // Entries of the package's archives are kept.
  bool processFile(zip_t *archive, zip_uint64_t index, zip_file_t *entry, const OvPath &target,
    const zip_stat_t &info, int32_t kind) override;

private:
  // False when stopped or when an installed archive cannot be read to its
  // end (its entries are unknown, so nothing is removed).
  bool purifyUnknown(OvdStrings &failed);
  bool purifyMasked(OvdStrings &failed);
  // Relative paths of the files (or folders) that the masks select.
  std::set<OvPath> findCandidates(bool folders);
  // Walks every installed archive the description lists.
  bool keepArchiveEntries();
  std::set<OvPath> keepFiles;
  std::set<std::string> masks;
  std::set<std::string> ignoreMasks;
  std::unique_ptr<OvdFolderGuard> guard;
};
