// The fast files check of a project as one call, for the launcher's silent
// check mode.
#pragma once

#include <string>

struct IScriptCall;
struct LauncherRunState;

// With a sink: starts the check reported to it and returns 0. Without one:
// runs the check to its end and returns 1 (no damaged files), 0 (damaged
// files) or 2 (the check failed). The waiting form delivers the project's
// notifications itself, so it runs on the main thread, or on a thread that
// stands in for it while the main thread waits for that thread. The project
// is made over `state` when it is new.
int check_project_files_sync(
  LauncherRunState &state, const std::string &folder, const std::string &project, IScriptCall *sink);
