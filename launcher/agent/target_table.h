// The agent's table of targets: entries (game folder, target) kept sorted
// by folder, at most one per folder. Folders compare as this file system
// does, byte for byte. The owner guards the table with its target lock.
#pragma once

#include "agent_target.h"

#include <utility>
#include <vector>

typedef std::pair<OvPath, AgentTarget> TargetEntry;
typedef std::vector<TargetEntry> TargetEntries;

AgentTarget *findTarget(TargetEntries &table, const OvPath &folder);
const AgentTarget *findTarget(const TargetEntries &table, const OvPath &folder);
// Puts the entry at its place; an entry of the same folder is replaced.
void putTarget(TargetEntries &table, const OvPath &folder, AgentTarget &&target);
// Erases the folder's entry; false when there was none.
bool eraseTarget(TargetEntries &table, const OvPath &folder);

// Replaces `current` by `fresh`, keeping what a reload must keep: every
// entry of a folder seen before keeps its last check time; one that did
// not change (the same project, tag, parameters, launcher id, program and
// file time) also keeps its picture and its checked flag. New and changed
// entries are logged (logTarget) and get their launcher's picture.
void mergeTargets(TargetEntries &current, TargetEntries &&fresh);
