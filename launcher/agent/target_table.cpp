/*
 * Keeps a vector of folder and target pairs sorted, so that lookup, insertion and removal all go
 * through one binary search. mergeTargets compares a freshly read table with the current one,
 * carries over what still holds and then moves the fresh table into its place. The fresh table
 * must come in sorted, as nothing here sorts it.
 */
#include "target_table.h"

#include <algorithm>

namespace
{
TargetEntries::iterator lower_entry(TargetEntries &table, const OvPath &folder)
{
  return std::lower_bound(table.begin(), table.end(), folder,
    [](const TargetEntry &e, const OvPath &f) { return e.first < f; });
}

bool same_target(const AgentTarget &a, const AgentTarget &b)
{
  // The check state and the icon are left out: they belong to the running agent, not to the
  // target's description.
  return a.project == b.project && a.tag == b.tag && a.params == b.params && a.launcher == b.launcher &&
         a.execute == b.execute && a.fileTime == b.fileTime;
}
} // namespace

AgentTarget *findTarget(TargetEntries &table, const OvPath &folder)
{
  auto it = lower_entry(table, folder);
  return it != table.end() && it->first == folder ? &it->second : nullptr;
}

const AgentTarget *findTarget(const TargetEntries &table, const OvPath &folder)
{
  return findTarget(const_cast<TargetEntries &>(table), folder);
}

void putTarget(TargetEntries &table, const OvPath &folder, AgentTarget &&target)
{
  auto it = lower_entry(table, folder);
  if (it != table.end() && it->first == folder)
    it->second = std::move(target);
  else
    table.insert(it, TargetEntry(folder, std::move(target)));
}

bool eraseTarget(TargetEntries &table, const OvPath &folder)
{
  auto it = lower_entry(table, folder);
  if (it == table.end() || it->first != folder)
    return false;
  table.erase(it);
  return true;
}

void mergeTargets(TargetEntries &current, TargetEntries &&fresh)
{
  for (TargetEntry &entry : fresh)
  {
    AgentTarget &target = entry.second;
    // Emptied so that an icon present at the end of the pass can only be the old entry's.
    target.icon.clear();
    if (const AgentTarget *old = findTarget(current, entry.first))
    {
      target.lastCheck = old->lastCheck;
      if (same_target(*old, target))
      {
        target.icon = old->icon;
        target.checked = old->checked;
      }
      else
        logTarget(entry.first, target);
    }
    else
    {
      logTarget(entry.first, target);
      target.lastCheck = 0;
    }
    if (target.icon.empty())
      target.icon = loadTargetIcon(target.execute);
  }
  current = std::move(fresh);
}
