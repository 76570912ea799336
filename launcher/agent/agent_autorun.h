// The agent's start at log-in: one entry "Brannoc.Net Updater" in the
// user's autostart folder (the stand-in of the Run key) whose command is
// the agent program's path in double quotes. Several installed copies of
// the agent share the entry; a copy leaves an entry of an equal or newer
// copy alone and takes over one of an older or vanished copy. The entry of
// older versions, "Brannoc.Net Agent", goes when the entry is written.
// Writes and removals run under a 5000 ms limit each. Main thread.
#pragma once

#include <ov_path.h>

struct AgentSettings;

constexpr const char *AUTORUN_VALUE_NAME = "Brannoc.Net Updater";
constexpr const char *OLD_AUTORUN_VALUE_NAME = "Brannoc.Net Agent";

bool isRunValuePresent(const char *name);
// True when `program` must not (re)write the entry: it is its own, or that
// of an installed copy of an equal or newer version.
bool checkAutorunOwner(const OvPath &program);
bool installAutorun(const OvPath &program);
// Enable: installAutorun. Disable: removes the entry whoever wrote it;
// false when there was none or it could not be removed.
bool setAutorun(bool enable, const OvPath &program);
// Sets the flag and writes or removes the entry at once.
void setAutorunOff(AgentSettings &settings, bool off, const OvPath &program);
