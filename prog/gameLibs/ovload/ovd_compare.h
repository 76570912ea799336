// OvdProject::OvpCompare (".ovp diff"): compares the installed game folder
// with the current description and the previous one before a transfer.
// Files whose content stayed but whose path changed are moved to their new
// path instead of being fetched again; then the launcher gets the relative
// paths that still differ from the current description (new, changed,
// missing, of another size or time) with the old files whose content the
// new description no longer has, or null when there is no previous
// description. Moves stay inside the game folder (OvdFolderGuard).
#pragma once

#include "ovd_project.h"

class OvdProject::OvpCompare final : public OvdProject::Action
{
public:
  explicit OvpCompare(OvdProject *project) : Action(project, ".ovp diff") {}

  // No state, no terminated notification: a stop ends it without a result.
  void run() override;

private:
  // Moves files renamed between the descriptions; false when stopped.
  bool moveRenamed(OvdBitSet &changed, const OvdOvpData &old);
  bool isInOrder(const OvdOvpData::FileEntry &entry, const std::map<OvPath, size_t> &old_paths,
    const OvdOvpData &old);
};
