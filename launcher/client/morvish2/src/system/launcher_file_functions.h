// The file-manager functions of "launcher.system": getResource,
// doesResourceExist, getResourceLocalized, mountDir and
// addLocalizationWithLang. They read the file manager of the run state
// they are given; without one every lookup misses and nothing mounts.
#pragma once

#include <velorn.h>

struct LauncherRunState;

// Adds the natives to the table on top of the stack.
void add_file_manager_functions(HSQUIRRELVM v, LauncherRunState &state);
