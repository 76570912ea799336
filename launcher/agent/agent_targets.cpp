// Loading the target files into the table, and removing a target for good.
#include "updater_agent.h"

#include "agent_autorun.h"
#include "agent_folders.h"
#include "agent_modal.h"
#include "launcher_archive.h"

#include <ovload/ovd_agent.h>

#include <ov_file.h>
#include <util/kvl_log.h>

void UpdaterAgent::reloadTargets()
{
  TargetEntries fresh;
  size_t kept = 0;
  const OvPath folder = agentTargetsFolder();
  const DefaultHosts defaults{deployment.ovpmasterHost, deployment.ovpmasterAddress};
  // In name order, so that of two files naming one folder the same one wins
  // every time: the later.
  if (!folder.empty())
    for (const OvPath &file : ov_find_files(folder, "*.blk", false))
    {
      AgentTarget target;
      OvPath game;
      switch (loadTarget(file, target, game, hostTable, defaults))
      {
        case TargetLoad::Usable: putTarget(fresh, game, std::move(target)); break;
        case TargetLoad::Unreachable:
          logdbg("Target %s kept until its folder's disk is back", file.c_str());
          kept++;
          break;
        case TargetLoad::Broken:
        case TargetLoad::FolderGone:
          if (!ov_delete_file(file))
            logdbg("Couldn't remove %s", file.c_str());
          break;
      }
    }
  {
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    mergeTargets(targetTable, std::move(fresh));
    keptTargetFiles = kept;
    if (targetTable.empty() && kept == 0)
      setAutorun(false, services.program);
  }
  rebuildTrayMenu();
}

bool UpdaterAgent::hasTargets()
{
  std::lock_guard<std::recursive_mutex> guard(targetLock);
  return !targetTable.empty() || keptTargetFiles != 0;
}

void UpdaterAgent::removeTargetByFolder(const std::string &text)
{
  const OvPath folder(text);
  if (folder.empty())
    return;
  // Its broadcast reaches this agent too: the loop must go on to take it.
  run_while_dispatching([folder] { ovd_remove_agent_target(folder.c_str(), false); });
  disableLauncherBgUpdate(folder);
  {
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    eraseTarget(targetTable, folder);
  }
  rebuildTrayMenu();
}
