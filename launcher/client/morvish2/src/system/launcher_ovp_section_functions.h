// The zip sections of a game's package description in "launcher.system":
// ovpSectionZipHandler registers a handler for a section of the project's
// .ovp file, ovpHandleZipSection mounts the registered sections. Both find
// the launcher's download project of the pair, creating it when missing.
#pragma once

#include <velorn.h>

struct LauncherRunState;

// Adds the natives to the table on top of the stack; new projects are made
// over `state`.
void add_ovp_section_functions(HSQUIRRELVM v, LauncherRunState &state);
