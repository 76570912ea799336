/*
 * Gives the scripts a way to download and start the launcher's installer, and builds the command
 * line that installer gets. updateLauncher reads its arguments, prepares a download folder, and
 * hands the script closures to a LauncherUpdateCb, which does the remaining work when the download
 * reports back. The natives read the run state they were registered with, so that state must
 * outlive them and a running download.
 */
#include "launcher_update.h"

#include "app_updater.h"
#include "launcher_update_cb.h"
#include "ovpmaster_addresses.h"
#include "run_state.h"
#include "run_state_natives.h"
#include "script_host.h"

#include <ov_file.h>
#include <ov_ovpmaster.h>

#include <korvelModuleArgs.h>
#include <util/kvl_log.h>

#include <iterator>

namespace
{
const char DOWNLOAD_FOLDER[] = "launcher_upd";
constexpr int32_t INSTALLER_DOWNLOAD_RETRIES = 3;

// "launcher_upd" of the install folder, emptied; the temporary folder when
// it cannot be made.
OvPath prepareDownloadFolder(const OvPath &install_folder)
{
  const OvPath folder = ov_path_join(install_folder, DOWNLOAD_FOLDER);
  if (ov_folder_exists(folder))
  {
    // Clears out installers left by earlier downloads, since each one is saved under a new random
    // name. A file that can't be deleted is only logged and the folder is used all the same.
    for (const OvPath &file : ov_find_files(folder, "*.*", true))
      if (!ov_delete_file(file))
        logdbg("Couldn't remove file %s", file.c_str());
    return folder;
  }
  if (ov_create_folders(folder))
    return folder;
  const OvPath temp = ov_temp_folder();
  logdbg("Couldn't create folder %s, using temp folder %s", folder.c_str(), temp.c_str());
  return temp;
}

SqClosureHolderPtr holderOf(HSQUIRRELVM v, SQInteger idx)
{
  HSQOBJECT value;
  sq_getstackobj(v, idx, &value);
  return SqClosureHolderPtr(new SqClosureHolder(v, value));
}

// updateLauncher(install folder, progress, done, error)
SQInteger updateLauncher(HSQUIRRELVM v)
{
  const char *folder = "";
  if (!bindvelorn::get_string_arg(v, 2, &folder))
    return SQ_ERROR;
  // An empty folder text starts nothing, and none of the three closures is called.
  if (!*folder)
    return 0;
  const OvPath install(folder);
  const LauncherRunState &state = native_run_state(v);
  // Stack indexes 3, 4 and 5 are progress, done and error, in the constructor's order. The
  // callback object frees itself in onFinish, so it is not deleted here.
  auto *cb = new LauncherUpdateCb(
    holderOf(v, 3), holderOf(v, 4), holderOf(v, 5), install, prepareDownloadFolder(install), state);
  auto *request = new OvpmasterGetFile(INSTALLER_DOWNLOAD_RETRIES, ovpmaster_fallback_hosts(), ovpmaster_fallback_ip());
  if (!request->get(
        ovpmaster_base_url() + LAUNCHER_UPDATE_PATH, {{"app_id", state.launcherId}, {"consist", "1"}}, cb))
  {
    // A refused request makes no callbacks, so they are made by hand: onError lets the script's
    // error closure run, then onFinish releases the closures and deletes cb. onFinish must stay
    // last, as cb is gone after it.
    logdbg("Couldn't start the launcher update download");
    delete request;
    cb->onError("", OV_HTTP_NO_HANDLE);
    cb->onFinish("");
  }
  return 0;
}

SQInteger selfUpdateFallback(HSQUIRRELVM v)
{
  sq_pushbool(v, native_run_state(v).selfUpdaterFailed);
  return 1;
}

// The numbers include the implicit this at stack index 1: 5 stands for four script arguments at
// indexes 2 to 5.
const bindvelorn::PlainNative LAUNCHER_UPDATE_FUNCTIONS[] = {
  {"updateLauncher", updateLauncher, 5},
  {"selfUpdateFallback", selfUpdateFallback, 1},
};
} // namespace

std::vector<std::string> installer_arguments(const std::string &install_folder, bool just_update,
  const std::string &post_exit_program, const std::string &post_exit_parameters, const std::string &launcher_folder)
{
  std::vector<std::string> args = {"/DIR=" + install_folder, "/SILENT"};
  if (!just_update)
    return args;
  // With launcher folder "/g/l", program "/g/l/bin/run" and parameters "-x" this becomes:
  // -justupdate -execute &quot;bin/run&quot; -x. Parameters without a program are dropped.
  std::string inner = "-justupdate";
  if (!post_exit_program.empty())
  {
    inner +=
      " -execute &quot;" + ov_path_relative(OvPath(post_exit_program), OvPath(launcher_folder)).text() + "&quot;";
    if (!post_exit_parameters.empty())
      inner += " " + post_exit_parameters;
  }
  // The whole inner command is one element after "-cmd", so its spaces don't split it into
  // separate arguments.
  args.insert(args.end(), {"-cmd", inner});
  return args;
}

void add_launcher_update_functions(HSQUIRRELVM v, LauncherRunState &state)
{
  add_run_state_natives(v, LAUNCHER_UPDATE_FUNCTIONS, int(std::size(LAUNCHER_UPDATE_FUNCTIONS)), state);
}
