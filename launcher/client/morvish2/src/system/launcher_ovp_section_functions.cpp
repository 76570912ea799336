/*
 * Passes script calls about zip sections on to the download project of a folder and project name.
 * One native registers a handler with a mount point for a section, the other has the project
 * handle what was registered, so registration has to come first. The run state bound to the
 * natives supplies the projects.
 */
#include "launcher_ovp_section_functions.h"

#include "downloader_projects.h"
#include "run_state_natives.h"

#include <korvelModuleArgs.h>
#include <vbind/vbindObject.h>

#include <iterator>

namespace
{
// (folder, project, section, mount point, handler, check signature)
SQInteger ovpSectionZipHandler(HSQUIRRELVM v)
{
  const char *t[4]; // folder, project, section, mount point
  if (!bindvelorn::get_string_args(v, 2, 4, t))
    return SQ_ERROR;
  const bool checkSignature = bindvelorn::arg_truth(v, 7);
  // An empty text returns null before any project is looked up or created.
  if (!t[0][0] || !t[1][0] || !t[2][0] || !t[3][0])
    return 0;
  HSQOBJECT handler;
  sq_getstackobj(v, 6, &handler);
  // The script gives the folder first, while the lookup takes the project name first.
  get_downloader_project(native_run_state(v), t[1], t[0])->addZipSectionHandler(t[2], t[3], Vbind::Object(v, handler), checkSignature);
  return 0;
}

// (folder, project)
SQInteger ovpHandleZipSection(HSQUIRRELVM v)
{
  const char *t[2]; // folder, project
  if (!bindvelorn::get_string_args(v, 2, 2, t))
    return SQ_ERROR;
  // The && chain stops at an empty text, so the script gets false and no project is created.
  sq_pushbool(v, t[0][0] && t[1][0] && get_downloader_project(native_run_state(v), t[1], t[0])->handleZipSections());
  return 1;
}

const bindvelorn::PlainNative LAUNCHER_OVP_SECTION_FUNCTIONS[] = {
  {"ovpSectionZipHandler", ovpSectionZipHandler, 7},
  {"ovpHandleZipSection", ovpHandleZipSection, 3},
};
} // namespace

void add_ovp_section_functions(HSQUIRRELVM v, LauncherRunState &state)
{
  add_run_state_natives(v, LAUNCHER_OVP_SECTION_FUNCTIONS, int(std::size(LAUNCHER_OVP_SECTION_FUNCTIONS)), state);
}
