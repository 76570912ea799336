// The fast check ("Fast files check"): decides without hashing which
// installed files differ from the package description, by size and time,
// unpacked archive entries by size, CRC-32 and time, and content packs by
// their version files. Bad files go to the launcher and into the project's
// fast-check result, from which a download hashes only those files. A file
// behind a link is missing from the game folder (OvdFolderGuard), as the
// download, which replaces the link, will find it.
#pragma once

#include "ovd_folderGuard.h"
#include "ovd_project.h"

#include <memory>

class OvdProject::CheckFast final : public OvdProject::Action
{
public:
  explicit CheckFast(OvdProject *project) : Action(project, "Fast files check") {}

  void run() override;
  bool processFile(zip_t *archive, zip_uint64_t index, zip_file_t *entry, const OvPath &target,
    const zip_stat_t &info, int32_t kind) override;

private:
  // Appends the files of requested packs that lack their version file.
  void checkPackRequests(OvdStrings &bad);
  // Whether the file at `path` has the size and time the description gives.
  bool checkSizeAndTime(const OvPath &path, size_t index, int mode);
  // The size of the game's own file at `path`; -1 when it is missing or
  // lies behind a link (logged).
  int64_t installedSize(const OvPath &path);
  void markBad(OvdStrings &bad, size_t index);

  bool extracting = false;
  std::unique_ptr<OvdFolderGuard> guard;
};
