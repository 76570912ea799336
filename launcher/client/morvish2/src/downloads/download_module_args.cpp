/*
 * Shared argument readers for the download natives, which take the folder from slot 2 and the
 * project name from slot 3.
 */
#include "download_module_args.h"

#include "downloader_projects.h"
#include "run_state_natives.h"

#include <korvelModuleArgs.h>
#include <util/kvl_log.h>

bool get_project_args(HSQUIRRELVM v, ProjectArgs &args)
{
  args.state = &native_run_state(v);
  return bindvelorn::get_string_arg(v, 2, &args.folder) && bindvelorn::get_string_arg(v, 3, &args.project);
}

bool get_int32_arg(HSQUIRRELVM v, SQInteger idx, int32_t *n)
{
  // On a type error the caller's number keeps its value.
  int64_t value = 0;
  if (!bindvelorn::get_int_arg(v, idx, &value))
    return false;
  *n = int32_t(value);
  return true;
}

bool get_bool_arg(HSQUIRRELVM v, SQInteger idx)
{
  SQBool value = SQFalse;
  sq_tobool(v, idx, &value);
  return value != SQFalse;
}

HSQOBJECT get_any_arg(HSQUIRRELVM v, SQInteger idx)
{
  // The object is copied without adding a reference, so a caller that keeps it longer must add
  // one.
  HSQOBJECT value;
  sq_getstackobj(v, idx, &value);
  return value;
}

void log_wrong_function_parameters() { logdbg("Wrong function parameters"); }

DownloaderProject &project_of(const ProjectArgs &args)
{
  return *get_downloader_project(*args.state, args.project, args.folder);
}
