/*
 * Builds the script module "launcher.system" by filling one table with constants and then with the
 * natives of each area. bind_launcher_system registers fillSystemModule together with the run
 * state, which is handed on to the areas that need it. The natives defined here reach that same
 * state through native_run_state(vm), so what a script sets is seen by the rest of the launcher.
 */
#include "module_launcher_system.h"

#include "launcher_agent_functions.h"
#include "launcher_file_functions.h"
#include "launcher_maintenance_functions.h"
#include "launcher_ovp_section_functions.h"
#include "launcher_path_functions.h"
#include "launcher_plugins.h"
#include "launcher_process_functions.h"
#include "launcher_system_info_functions.h"
#include "launcher_update.h"
#include "launcher_version_check.h"
#include "plugin_mount.h"
#include "run_state.h"
#include "run_state_natives.h"
#include "script_text.h"

#include <app_window.h>
#include <korvelModuleArgs.h>
#include <osApiWrappers/kvl_sleep.h>
#include <util/kvl_localization.h>
#include <util/kvl_log.h>
#include <velorn.h>

#include <iterator>
#include <string>

namespace
{
SQInteger getUninstallGameFlag(HSQUIRRELVM vm)
{
  sq_pushbool(vm, native_run_state(vm).uninstallMode);
  return 1;
}

// The argument is taken by its truth value, so unlike sleepMsec there is no path that returns an
// error.
SQInteger setRunMinimizedToTray(HSQUIRRELVM vm)
{
  native_run_state(vm).trayIconOnlyInBackground = bindvelorn::arg_truth(vm, 2);
  return 0;
}

SQInteger flushDebugFile(HSQUIRRELVM)
{
  debug_flush_logs();
  return 0;
}

// A null language becomes "", because a std::string must not be built from a null pointer.
SQInteger getDefaultLanguage(HSQUIRRELVM vm)
{
  const char *lang = get_current_language();
  return push_script_text(vm, lang ? lang : "");
}

SQInteger getLauncherId(HSQUIRRELVM vm) { return push_script_text(vm, native_run_state(vm).launcherId); }
SQInteger getReleaseSuffix(HSQUIRRELVM vm) { return push_script_text(vm, native_run_state(vm).releaseSuffix); }
SQInteger getLauncherVersion(HSQUIRRELVM vm) { return push_script_text(vm, native_run_state(vm).launcherVersion); }

// Blocks the calling thread, which is the main one for this module, so queued script callbacks
// wait until the sleep is over.
SQInteger sleepMsec(HSQUIRRELVM vm)
{
  int64_t ms;
  if (!bindvelorn::get_int_arg(vm, 2, &ms))
    return SQ_ERROR;
  sleep_msec(int(ms));
  return 0;
}

// Background mode alone is not enough: while lastInactiveTime is still LAUNCHER_TIME_UNSET the
// answer is false.
SQInteger isBackground(HSQUIRRELVM vm)
{
  const LauncherRunState &s = native_run_state(vm);
  sq_pushbool(vm, s.backgroundMode && s.lastInactiveTime != LAUNCHER_TIME_UNSET);
  return 1;
}

SQInteger getLauncherLogPath(HSQUIRRELVM vm)
{
  const char *name = get_log_filename();
  return push_script_text(vm, name ? name : "");
}

SQInteger restartLauncher(HSQUIRRELVM vm)
{
  // The flag is set before exit_app, so that it already holds when the exit begins.
  native_run_state(vm).restartRequested = true;
  exit_app(0);
  return 0;
}

// The counts include `this`, so "sleep" with its one argument has 2.
const bindvelorn::PlainNative RUN_STATE_FUNCTIONS[] = {
  {"getUninstallGameFlag", getUninstallGameFlag, 1},
  {"setRunMinimizedToTray", setRunMinimizedToTray, 2},
  {"flushDebugFile", flushDebugFile, 1},
  {"getDefaultLanguage", getDefaultLanguage, 1},
  {"getLauncherId", getLauncherId, 1},
  {"getReleaseSuffix", getReleaseSuffix, 1},
  {"sleep", sleepMsec, 2},
  {"isBackground", isBackground, 1},
  {"getLauncherLogPath", getLauncherLogPath, 1},
  {"restartLauncher", restartLauncher, 1},
  {"getLauncherVersion", getLauncherVersion, 1},
};

void addConstants(HSQUIRRELVM v)
{
  // The three numbers match the Windows ShowWindow constants of the same names, in which minimized
  // is 2 and maximized 3.
  bindvelorn::set_int_slot(v, "SW_SHOWNORMAL", 1);
  bindvelorn::set_int_slot(v, "SW_SHOWMAXIMIZED", 3);
  bindvelorn::set_int_slot(v, "SW_SHOWMINIMIZED", 2);
  // The platform the launcher runs on, as the platform module names it.
  bindvelorn::set_int_slot(v, "platformWindows", 0);
  bindvelorn::set_int_slot(v, "platformMac", 0);
  bindvelorn::set_int_slot(v, "platformLinux", 1);
  // Taken from the native constants and not written as numbers, so scripts compare against the
  // values the native code uses.
  bindvelorn::set_int_slot(v, "MOUNT_FAIL", MOUNT_FAIL);
  bindvelorn::set_int_slot(v, "MOUNT_LOCAL", MOUNT_LOCAL);
  bindvelorn::set_int_slot(v, "MOUNT_UPDATE", MOUNT_UPDATE);
}

// The areas in the order their first function comes in the module's table.
void fillSystemModule(HSQUIRRELVM v, LauncherRunState &state)
{
  // The table stays on top of the stack throughout; an area that left something above it would
  // make the next one add to the wrong object.
  addConstants(v);
  add_maintenance_functions(v);
  add_system_info_functions(v);
  add_path_functions(v);
  add_file_manager_functions(v, state);
  add_plugin_functions(v, state);
  add_run_state_natives(v, RUN_STATE_FUNCTIONS, int(std::size(RUN_STATE_FUNCTIONS)), state);
  add_process_functions(v);
  add_launcher_version_functions(v, state);
  add_launcher_update_functions(v, state);
  add_agent_functions(v, state);
  add_ovp_section_functions(v, state);
}
} // namespace

void bind_launcher_system(SqModules *modules, LauncherRunState &state)
{
  register_run_state_module(modules, "launcher.system", fillSystemModule, state);
}
