// The file-manager functions of "launcher.system": getResource,
// doesResourceExist, getResourceLocalized, mountDir and
// addLocalizationWithLang. They read the launcher's one file manager (the
// run state's); without one every lookup misses and nothing mounts.
#pragma once

#include <velorn.h>

// Adds the natives to the table on top of the stack.
void add_file_manager_functions(HSQUIRRELVM v);
