// The native script modules of the launcher, in the order they are bound.
// A module joins the table once its library is part of the build.
#pragma once

#include "script_host.h"

const LauncherNativeModule *launcher_native_modules(int &count);
// The script host's services in the launcher: these modules and the
// download projects' polls and stop.
ScriptHostServices launcher_script_host_services();
