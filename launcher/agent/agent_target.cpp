/*
 * Reads one target file into an AgentTarget and its game folder, and tells the caller whether to
 * use, delete or keep the file. Values are checked for control characters, then the paths are
 * checked against the disk, and only a target that passes gets its package-server hosts. Hosts are
 * stored as indexes into a shared HostTable, so equal texts share one entry.
 */
#include "agent_target.h"

#include "outside_blk.h"

#include <ovpmasterConfig.h>

#include <ov_file.h>
#include <util/kvl_log.h>

namespace
{
// A value holding a control character would not have come from a launcher
// (it refuses to write one).
bool has_control_character(const std::string &text)
{
  // As unsigned char, the bytes of UTF-8 text from 0x80 up stay above 0x20; as a signed char they
  // would be negative and count as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F)
      return true;
  return false;
}

// Ties a key to the field it fills, so that one loop reads the plain text values. "folder" and
// "execute" are not in the table because they become paths with checks of their own.
struct TargetKey
{
  const char *name;
  std::string AgentTarget::*field;
};
const TargetKey TARGET_KEYS[] = {
  {"project", &AgentTarget::project},
  {"tag", &AgentTarget::tag},
  {"params", &AgentTarget::params},
  {"bg_parameter", &AgentTarget::bgParameter},
  {"launcher", &AgentTarget::launcher},
};

// A missing key gives an empty value and true; whether empty is allowed is for loadTarget to
// decide.
bool read_value(const DataBlock &blk, const char *key, const OvPath &file, std::string &value)
{
  value = blk.getStr(key, "");
  if (!has_control_character(value))
    return true;
  logdbg("Bad \"%s\" record in target %s", key, file.c_str());
  return false;
}

// Host and address are taken as a pair from one source: a folder that names a host but no ip gets
// address -1, not the default address. The fallback hosts come from the folder's configuration in
// both cases.
void take_hosts(const OvPath &folder, AgentTarget &target, HostTable &hosts, const DefaultHosts &defaults)
{
  const OvpmasterConfig &config = getOvpmasterConfig(folder);
  if (!config.host.empty())
  {
    target.host = hosts.intern(config.host);
    target.address = config.ip.empty() ? -1 : int32_t(hosts.intern(config.ip));
  }
  else
  {
    // An override address without its host is not used.
    target.host = hosts.intern(defaults.host);
    target.address = defaults.address.empty() ? -1 : int32_t(hosts.intern(defaults.address));
  }
  target.fallbackHosts.clear();
  for (const std::string &h : config.fallback)
    target.fallbackHosts.push_back(hosts.intern(h));
}
} // namespace

// The same text always gives the same index: "a", "b", "a" give 0, 1, 0. Reloading unchanged
// targets therefore adds no entries.
uint32_t HostTable::intern(const std::string &text)
{
  for (size_t i = 0; i < entries.size(); i++)
    if (entries[i] == text)
      return uint32_t(i);
  entries.push_back(text);
  return uint32_t(entries.size() - 1);
}

OvPath selfUpdaterPath(const AgentTarget &target) { return OvPath(ov_path_parent(target.execute.text()), SELF_UPDATER_NAME); }

std::string loadTargetIcon(const OvPath &program)
{
  const OvPath picture(program.text() + ".png");
  return ov_file_exists(picture) && !ov_folder_exists(picture) ? picture.text() : std::string();
}

// On any result but Usable the target may be partly filled and is not to be used. lastCheck and
// icon are not set here and keep the values they came with.
TargetLoad loadTarget(const OvPath &file, AgentTarget &target, OvPath &folder, HostTable &hosts,
  const DefaultHosts &defaults)
{
  DataBlock blk;
  if (!load_outside_blk(blk, file, MAX_TARGET_FILE_BYTES))
  {
    logdbg("Couldn't load DataBlock %s", file.c_str());
    return TargetLoad::Broken;
  }
  std::string text;
  if (!read_value(blk, "folder", file, text))
    return TargetLoad::Broken;
  folder = OvPath(text);
  if (folder.empty() || !folder.isFull())
  {
    logdbg("Bad \"folder\" record in target %s", file.c_str());
    return TargetLoad::Broken;
  }
  // Has to come before the launcher checks: on a disk that is not mounted the launcher is missing
  // too, and the target would be called Broken and its file deleted.
  if (!ov_folder_exists(folder))
  {
    logdbg("Folder %s doesn't exist in target %s", folder.c_str(), file.c_str());
    // For "/mnt/disk/game", an existing "/mnt/disk" means the game was removed; if that is missing
    // as well, the disk may come back.
    return ov_folder_exists(ov_path_parent(folder.text())) ? TargetLoad::FolderGone : TargetLoad::Unreachable;
  }
  for (const TargetKey &key : TARGET_KEYS)
    if (!read_value(blk, key.name, file, target.*key.field))
      return TargetLoad::Broken;
  if (!read_value(blk, "execute", file, text))
    return TargetLoad::Broken;
  target.execute = OvPath(text);
  target.fileTime = ov_file_mtime(file);
  target.checked = false;
  // Needs execute, whose folder is searched. From here on a non-empty launcher means that the
  // self-updater was found, which the check for a missing launcher below relies on.
  if (!target.launcher.empty() && !ov_file_exists(selfUpdaterPath(target)))
    target.launcher.clear();
  if (target.project.empty())
  {
    logdbg("\"project\" record lost in target %s", file.c_str());
    return TargetLoad::Broken;
  }
  if (target.execute.empty())
  {
    logdbg("\"execute\" record lost in target %s", file.c_str());
    return TargetLoad::Broken;
  }
  if (!target.execute.isFull())
  {
    logdbg("Bad \"execute\" record in target %s", file.c_str());
    return TargetLoad::Broken;
  }
  // A launcher that is gone can still be brought back by its self-updater.
  if (!ov_file_exists(target.execute) && target.launcher.empty())
  {
    logdbg("Launcher %s doesn't exist in target %s", target.execute.c_str(), file.c_str());
    return TargetLoad::Broken;
  }
  // Done last, so that a rejected file leaves nothing in the host table, which never shrinks.
  take_hosts(folder, target, hosts, defaults);
  return TargetLoad::Usable;
}

void logTarget(const OvPath &folder, const AgentTarget &t)
{
  logdbg("Target folder %s", folder.c_str());
  const char *project = t.project.c_str(), *execute = t.execute.c_str(), *bg = t.bgParameter.c_str();
  if (!t.tag.empty() && !t.params.empty())
    logdbg("Project %s %s. Run \"%s\" %s %s for update", project, t.tag.c_str(), execute, t.params.c_str(), bg);
  else if (!t.tag.empty())
    logdbg("Project %s %s. Run \"%s\" %s for update", project, t.tag.c_str(), execute, bg);
  else if (!t.params.empty())
    logdbg("Project %s. Run \"%s\" %s %s for update", project, execute, t.params.c_str(), bg);
  else
    logdbg("Project %s. Run \"%s\" %s for update", project, execute, bg);
  if (!t.launcher.empty())
    logdbg("Launcher %s", t.launcher.c_str());
}
