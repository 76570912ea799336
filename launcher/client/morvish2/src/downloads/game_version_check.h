// Whether a newer version of an installed game is on the package server:
// once on a script's request (checkGameVersion), periodically on the
// "Periodic version check" thread that the first request with an interval
// starts, and synchronously for the silent check. A newer version found by
// the periodic thread raises the flag isLauncherRestartNeeded answers.
// Also the small version queries of "launcher.ovdownload": the installed
// version text, the installed description's signature and the self-
// updater's restart marker.
#pragma once

#include <velorn.h>

#include <string>

struct IScriptCall;
struct LauncherRunState;

// "<folder>/<project>.ovp".
std::string project_ovp_path(const std::string &folder, const std::string &project);

// With a sink: starts the check, tells the sink later and answers 0 (1 when
// the package description is missing, which counts as a newer version).
// Without: waits for the answer: 1 newer, 0 not newer, 2 the session
// refused the check or it failed. 0 for an empty folder or project. Any
// thread. The check goes through the online session of `state`.
int check_game_update(const LauncherRunState &state, const std::string &folder, const std::string &project,
  const std::string &tag, IScriptCall *sink);

bool launcher_restart_needed();

// Adds checkGameVersion, getLocalGameVersion, checkOvpSign,
// isLauncherRestartNeeded and launcherHasUpdate to the table on top of the
// stack; they ask the online session of `state`.
void add_game_version_functions(HSQUIRRELVM v, LauncherRunState &state);

// Tests: forget the periodic checker and the flag it raised.
void reset_game_version_checks();
