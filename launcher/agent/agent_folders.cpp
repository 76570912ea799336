#include "agent_folders.h"

#include <ovload/ovd_agent.h>

#include <ov_file.h>
#include <util/kvl_log.h>

namespace
{
// The folder, made with its parents when missing; empty when it cannot be.
OvPath existing_folder(const OvPath &folder)
{
  if (folder.empty() || ov_folder_exists(folder) || ov_create_folders(folder))
    return folder;
  return OvPath();
}

// The launcher names the targets folder; the data folder is its parent.
OvPath targets_folder_name()
{
  OvPath targets;
  return ovd_agent_targets_folder(targets) ? targets : OvPath();
}
} // namespace

OvPath agentDataFolder()
{
  const OvPath targets = targets_folder_name();
  return targets.empty() ? OvPath() : existing_folder(ov_path_parent(targets.text()));
}

OvPath agentTargetsFolder() { return agentDataFolder().empty() ? OvPath() : existing_folder(targets_folder_name()); }

OvPath agentSettingsPath(const char *name, bool must_exist)
{
  const OvPath folder = agentDataFolder();
  if (folder.empty())
    return OvPath();
  const OvPath path(folder, name);
  if (must_exist && !ov_file_exists(path))
  {
    logdbg("File %s doesn't exist", path.c_str());
    return OvPath();
  }
  return path;
}
