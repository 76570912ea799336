// The functions of "launcher.ovdownload" that show what a package
// description holds (its files, and the files and total size of each content
// pack), choose the content packs to install and their order, size a choice
// of packs, and name the files the purification removes or keeps.
#pragma once

#include <velorn.h>

struct LauncherRunState;

// Adds the functions to the table on top of the stack; their projects are
// made over `state`.
void add_download_pack_functions(HSQUIRRELVM v, LauncherRunState &state);
