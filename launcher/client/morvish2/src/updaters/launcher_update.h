// The launcher's second update path, for runs without the self-updater:
// updateLauncher downloads the update installer from the package server
// ("/launcher/update.php" with app_id and consist=1) into "launcher_upd"
// of the install folder, checks the maker's signature on it and starts it
// silently; selfUpdateFallback tells the scripts when to use it. Main
// thread, except the download's callbacks (request threads, which reach
// scripts only through the callback queue).
#pragma once

#include <velorn.h>

#include <string>
#include <vector>

// The installer's argument vector after its path: "/DIR=<folder>" and
// "/SILENT", and in just-update mode "-cmd" with the command the installer
// gives the launcher it starts ("-justupdate", then the post-exit program
// relative to the launcher's folder, quoted as &quot;, and its parameters).
std::vector<std::string> installer_arguments(const std::string &install_folder, bool just_update,
  const std::string &post_exit_program, const std::string &post_exit_parameters, const std::string &launcher_folder);

struct LauncherRunState;

// Adds updateLauncher and selfUpdateFallback to the table on top of the
// stack; they read `state`.
void add_launcher_update_functions(HSQUIRRELVM v, LauncherRunState &state);
