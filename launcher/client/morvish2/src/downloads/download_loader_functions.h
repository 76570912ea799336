// The functions of "launcher.ovdownload" that set up the process-wide
// download loader: network switches, speed limits, forced HTTP seeds and
// peers. They change no project. Without a loader (before start-up made it)
// they do nothing.
#pragma once

#include <velorn.h>

struct LauncherRunState;

// Adds the functions to the table on top of the stack; they set up the
// loader of `state`.
void add_download_loader_functions(HSQUIRRELVM v, LauncherRunState &state);
