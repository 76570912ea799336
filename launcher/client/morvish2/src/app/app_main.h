// The launcher main: start-up, main loop and shutdown; returns the exit code.
#pragma once

struct LauncherRunState;

// Runs the launcher over `state`, which it fills from the command line and
// the settings and hands to every component it makes.
int app_main(int show_command, LauncherRunState &state);

// Reads settings.blk, the configuration file it names and version.txt, may
// start the self-updater, then runs the scripts; false ends the start-up
// with LAUNCHER_EXIT_FAILED.
bool load_launcher_settings(LauncherRunState &state);
// The reading part of it: settings.blk, the configuration file and
// version.txt into the run state; false when settings.blk is missing or broken.
bool read_launcher_settings(LauncherRunState &state);
// Unmounts everything from the state's file manager and mounts the UI files again.
void remount_ui(const LauncherRunState &state);
