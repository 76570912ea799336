/*
 * Script natives that turn a game folder and project name into one call on a DownloaderProject.
 * Each reads that pair with get_project_args and returns SQ_ERROR when this fails. Natives that
 * start an operation then take the project from checkedProject, wrap the closures that follow the
 * pair and return without a result, since the outcome comes through those closures. The pause and
 * resume switches and the queries push their answer at once instead. The table at the end ties
 * script names to the functions, and add_download_project_functions registers it.
 */
#include "download_project_functions.h"

#include "download_mask_list.h"
#include "download_module_args.h"
#include "downloader_projects.h"
#include "game_version_check.h"

#include <ovload/ovd_interfaces.h>

#include <korvelModuleArgs.h>
#include <util/kvl_log.h>
#include <vbind/vbindObject.h>

#include <iterator>
#include <string>
#include <vector>

namespace
{
// Shared by the functions that answer with a text; the VM copies it.
std::string download_text_result;

// Wraps whatever the script passed without checking its type. The project tests for a closure when
// it stores the value, so a script may pass null for a callback it does not need.
Vbind::Object closureArg(HSQUIRRELVM v, SQInteger idx) { return Vbind::Object(v, get_any_arg(v, idx)); }

// The project named by the first two arguments after the function's log
// line; null (after "Wrong function parameters") when either is empty.
DownloaderProject *checkedProject(const ProjectArgs &args, const char *log_line)
{
  // The file-time natives pass null here and so log nothing unless the arguments are wrong.
  if (log_line)
    logdbg("%s", log_line);
  if (!args.empty())
    return &project_of(args);
  log_wrong_function_parameters();
  return nullptr;
}

SQInteger checkFilesFast(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  if (DownloaderProject *project = checkedProject(args, "Fast files check"))
    project->checkFilesFast(closureArg(v, 4), closureArg(v, 5), closureArg(v, 6));
  // The script gets no value either way, so it cannot tell from the return that an empty pair
  // started nothing.
  return 0;
}

// download() takes state fourth while scripts give it second, so the indexes run 4, 6, 7, 5, 8, 9.
// All six have one type, so the compiler would not notice a swap.
SQInteger downloadFiles(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  // Scripts give progress, state, done, error, network status, pack complete.
  if (DownloaderProject *project = checkedProject(args, "Download files"))
    project->download(closureArg(v, 4), closureArg(v, 6), closureArg(v, 7), closureArg(v, 5), closureArg(v, 8),
      closureArg(v, 9));
  return 0;
}

// The member of the callbacks table, or null when it is absent.
Vbind::Object callbackMember(HSQUIRRELVM v, SQInteger table, const char *name)
{
  // An argument that is not a table counts as a table without members, so the update still runs,
  // only without callbacks.
  if (sq_gettype(v, table) != OT_TABLE || !bindvelorn::get_slot(v, table, name))
    return Vbind::Object();
  Vbind::Object member(v, get_any_arg(v, -1));
  // Takes the looked-up value off again, so the six lookups of updateGameVersion leave the stack
  // as they found it, in whatever order the compiler evaluates them.
  sq_poptop(v);
  return member;
}

SQInteger updateGameVersion(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  if (DownloaderProject *project = checkedProject(args, "Update files"))
    project->updateGameVersion(callbackMember(v, 4, "progress"), callbackMember(v, 4, "done"),
      callbackMember(v, 4, "error"), callbackMember(v, 4, "state"), callbackMember(v, 4, "status"),
      callbackMember(v, 4, "pack"));
  return 0;
}

SQInteger updateOvp(HSQUIRRELVM v)
{
  ProjectArgs args;
  const char *tag = "";
  // The tag is read before the pair is tested for emptiness, so an unreadable tag is a script
  // error even when the folder or name is empty.
  if (!get_project_args(v, args) || !bindvelorn::get_string_arg(v, 4, &tag))
    return SQ_ERROR;
  // Scripts give progress, state, done, error.
  if (DownloaderProject *project = checkedProject(args, "Update .ovp"))
    project->updateOvp(OvPath(project_ovp_path(args.folder, args.project)), args.project, tag, closureArg(v, 5),
      closureArg(v, 7), closureArg(v, 8), closureArg(v, 6));
  return 0;
}

SQInteger uninstallGame(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  if (DownloaderProject *project = checkedProject(args, "Uninstall files"))
    project->uninstall(closureArg(v, 4), closureArg(v, 5), closureArg(v, 6));
  return 0;
}

SQInteger forceSeeding(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  if (DownloaderProject *project = checkedProject(args, "Forced seeding"))
    project->forceSeeding(closureArg(v, 4));
  return 0;
}

// An empty masks array purifies nothing; a bad mask stops the whole call.
SQInteger purifyGame(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  logdbg("Purify");
  if (args.empty())
  {
    log_wrong_function_parameters();
    return 0;
  }
  if (sq_gettype(v, 4) == OT_ARRAY && sq_getsize(v, 4) == 0)
    return 0;
  std::vector<const char *> masks, ignore_masks;
  // Both lists are read before the project is touched, so a bad mask leaves a running operation
  // undisturbed.
  if (!mask_list_from_script(v, 4, false, masks) || !mask_list_from_script(v, 5, true, ignore_masks))
    return 0;
  project_of(args).purify(closureArg(v, 6), std::vector<std::string>(masks.begin(), masks.end()),
    std::vector<std::string>(ignore_masks.begin(), ignore_masks.end()));
  return 0;
}

// pauseDownload and resumeDownload pass every pair on, empty ones included.
template <bool (IOvmira2DownloaderProject::*SWITCH)()>
SQInteger switchDownload(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  // Read once into a local, so the null test and the call below use the same pointer.
  IOvmira2DownloaderProject *engine = project_of(args).project;
  // A project without an engine project answers false; otherwise the script gets what the engine's
  // pause or resume returned.
  sq_pushbool(v, engine && (engine->*SWITCH)());
  return 1;
}

SQInteger stopDownload(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  // No test for an empty pair here either, as with pause and resume.
  project_of(args).stopDownload();
  return 0;
}

// The setter is a template argument, so each of the two modes becomes a plain function of its own
// that fits the table.
template <void (DownloaderProject::*SET)()>
SQInteger setFileTimeCheck(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  if (DownloaderProject *project = checkedProject(args, nullptr))
    (project->*SET)();
  return 0;
}

SQInteger resetFastCheckResult(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  // An empty pair is skipped without the log line that checkedProject would write.
  if (!args.empty())
    project_of(args).resetFastCheckResult();
  return 0;
}

SQInteger ovpExist(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  // An empty pair gives false before any project is looked up, so the script receives a bool in
  // each case.
  sq_pushbool(v, !args.empty() && project_of(args).ovpExist());
  return 1;
}

SQInteger getErrorDesc(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  IOvmira2DownloaderProject *engine = project_of(args).project;
  // No engine project and no error text both end as an empty string, never as null.
  const char *text = engine ? engine->getErrorText() : nullptr;
  download_text_result = text ? text : "";
  sq_pushstring(v, download_text_result.c_str(), SQInteger(download_text_result.size()));
  return 1;
}

SQInteger setSeedingOn(HSQUIRRELVM v)
{
  // Sets the flag on the projects that exist now; one made later takes its start value from the
  // page's checkbox. The flag is read when a project reaches the seeding state, so the call itself
  // stops nothing.
  set_downloader_projects_seeding(get_bool_arg(v, 2));
  return 0;
}

// The number is the highest stack index the function reads: `this` is 1, the folder and name pair
// takes 2 and 3, and the rest follow. checkFilesFast with three closures thus has 6. Keep it in
// step when adding an argument.
const bindvelorn::PlainNative DOWNLOAD_PROJECT_FUNCTIONS[] = {
  {"checkFilesFast", checkFilesFast, 6},
  {"updateOvp", updateOvp, 8},
  {"updateGameVersion", updateGameVersion, 4},
  {"pauseDownload", switchDownload<&IOvmira2DownloaderProject::pause>, 3},
  {"resumeDownload", switchDownload<&IOvmira2DownloaderProject::resume>, 3},
  {"stopDownload", stopDownload, 3},
  {"ignoreFileTimeInFastCheck", setFileTimeCheck<&DownloaderProject::ignoreFileTimeInFastCheck>, 3},
  {"forceFileTimeInFastCheck", setFileTimeCheck<&DownloaderProject::forceFileTimeInFastCheck>, 3},
  {"downloadFiles", downloadFiles, 9},
  {"ovpExist", ovpExist, 3},
  {"resetFastCheckResult", resetFastCheckResult, 3},
  {"uninstallGame", uninstallGame, 6},
  {"forceSeeding", forceSeeding, 4},
  {"setSeedingOn", setSeedingOn, 2},
  {"purifyGame", purifyGame, 6},
  {"getErrorDesc", getErrorDesc, 3},
};
} // namespace

void add_download_project_functions(HSQUIRRELVM v)
{
  bindvelorn::add_plain_natives(v, DOWNLOAD_PROJECT_FUNCTIONS, int(std::size(DOWNLOAD_PROJECT_FUNCTIONS)));
}
