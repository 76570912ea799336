// The launcher's own version check: the package server's version of this
// launcher (app_id and ver to "/launcher/version.php", with the fallback
// hosts and address) compared with the local one, for the scripts
// (checkLauncherUpdates of launcher.system) and for the silent check.
#pragma once

#include "script_call.h"

#include <velorn.h>

#include <string>

struct LauncherRunState;

// -1, 0 or 1: the dot-separated numbers of the two texts compared in order;
// in each piece leading non-digits are skipped and a piece without a digit
// is dropped; when all compared numbers are equal the longer list is greater.
int compare_versions(const std::string &a, const std::string &b);

// With a sink: 0 at once; the sink later gets done(answered, versions
// differ) on a request thread, unless the script shutdown ended the request.
// Without one: waits for the answer and returns 0 (same version), 1 (the
// server's differs) or 2 (the check failed). Any thread but the one the
// request threads need (none: they are their own). The launcher's ID and
// version come from `state`.
int check_launcher_version(const LauncherRunState &state, IScriptCall *sink);

// Adds checkLauncherUpdates to the table on top of the stack; in just-update
// mode a newer launcher sets the exit code of `state`.
void add_launcher_version_functions(HSQUIRRELVM v, LauncherRunState &state);
