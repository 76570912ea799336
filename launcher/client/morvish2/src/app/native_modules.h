// The native script modules of the launcher, in the order they are bound.
// A module joins the table once its library is part of the build.
#pragma once

#include "script_host.h"

struct LauncherRunState;

// Natives that need the run state get `state` from their module.
std::vector<LauncherNativeModule> launcher_native_modules(LauncherRunState &state);
// The script host's services in the launcher: the scripts read from
// `files`, these modules and the download projects' polls and stop.
ScriptHostServices launcher_script_host_services(FileManager &files, LauncherRunState &state);
