// The functions of "launcher.ovdownload" that drive one game folder's
// project: the fast check, download, update, uninstall, purification and
// forced seeding, pause, resume and stop, the fast check's file-time mode,
// and what the project last reported. Each finds its project by game folder
// and project name and hands the script's closures to it; the results reach
// the closures later, through the project's notifications.
#pragma once

#include <velorn.h>

struct LauncherRunState;

// Adds the functions to the table on top of the stack; their projects are
// made over `state`.
void add_download_project_functions(HSQUIRRELVM v, LauncherRunState &state);
