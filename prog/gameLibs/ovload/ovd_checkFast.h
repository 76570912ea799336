// The fast check ("Fast files check"): decides without hashing which
// installed files differ from the package description, by size and time,
// unpacked archive entries by size, CRC-32 and time, and content packs by
// their version files. Bad files go to the launcher and into the project's
// fast-check result, from which a download hashes only those files.
#pragma once

#include "ovd_project.h"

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
  void markBad(OvdStrings &bad, size_t index);

  bool extracting = false;
};
