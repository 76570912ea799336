// The launcher's exit codes, as the self-updater, installers and the
// programs that start the launcher read them.
#pragma once

#include <app_window.h>

enum LauncherExitCode : int
{
  LAUNCHER_EXIT_OK = 0,
  // The start-up failed (no UI archive, settings, scripts or window), or a
  // restart could not start the new instance.
  LAUNCHER_EXIT_FAILED = EXIT_CODE_FAILED_WINDOW,
  // Another instance asked this one to close.
  LAUNCHER_EXIT_CLOSED_BY_INSTANCE = 2,
  // The start-up took longer than SLOW_START_LIMIT_MS.
  LAUNCHER_EXIT_SLOW_START = 5,
  // A -justupdate run's code until its scripts end the update.
  LAUNCHER_EXIT_UPDATE_UNFINISHED = 100,
};
