/*
 * Fills the script module "launcher.ovdownload" through fillModule: the engine's state and error
 * numbers become integer slots, and the functions come from the add functions of the other
 * download sources and from two natives defined here. Of those two, getRespatchStep reads a pair
 * of shared atomic counters, and getTimeDiff keeps its remembered time between calls.
 */
#include "module_launcher_download.h"

#include "cdn_config.h"
#include "download_loader_functions.h"
#include "download_module_args.h"
#include "download_pack_functions.h"
#include "download_project_functions.h"
#include "game_version_check.h"
#include "ovpmaster_addresses.h"
#include "respatch_progress.h"

#include <ovload/ovd_interfaces.h>

#include <korvelModuleArgs.h>
#include <sqstdaux.h>

#include <iterator>
#include <time.h>

namespace
{
struct NamedValue
{
  const char *name;
  SQInteger value;
};

// In the order scripts have always seen them; 3 and 8 have no error name.
const NamedValue CONSTANTS[] = {
  {"OV2_STATE_UNKNOWN", OV2_STATE_UNKNOWN},
  {"OV2_STATE_CHECKING", OV2_STATE_CHECKING},
  {"OV2_STATE_PREPARING", OV2_STATE_PREPARING},
  {"OV2_STATE_COPYING", OV2_STATE_COPYING},
  {"OV2_STATE_DOWNLOADING", OV2_STATE_DOWNLOADING},
  {"OV2_STATE_DONE", OV2_STATE_DONE},
  {"OV2_STATE_SEEDING", OV2_STATE_SEEDING},
  {"OV2_STATE_DOWNLOADING_OVP", OV2_STATE_DOWNLOADING_OVP},
  {"OV2_STATE_PATCH_PREPARING", OV2_STATE_PATCH_PREPARING},
  {"OV2_STATE_PATCH_GAMERES", OV2_STATE_PATCH_GAMERES},
  {"OV2_STATE_PATCH_TEX", OV2_STATE_PATCH_TEX},
  {"OV2_STATE_PATCH_FINISHING", OV2_STATE_PATCH_FINISHING},
  {"OV2_ERROR_UNKNOWN", OV2_ERROR_UNKNOWN},
  {"OV2_ERROR_ACCESS_RIGHTS", OV2_ERROR_ACCESS_RIGHTS},
  {"OV2_ERROR_SPACE", OV2_ERROR_SPACE},
  {"OV2_ERROR_DISK", OV2_ERROR_DISK},
  {"OV2_ERROR_UNPACKING_ARCHIVE", OV2_ERROR_UNPACKING_ARCHIVE},
  {"OV2_ERROR_FILE_LOCKED", OV2_ERROR_FILE_LOCKED},
  {"OV2_ERROR_OVP", OV2_ERROR_OVP},
  {"OV2_ERROR_OVP_ACCESS", OV2_ERROR_OVP_ACCESS},
  {"OV2_ERROR_NO_OVP_DOWNLOADED", OV2_ERROR_NO_OVP_DOWNLOADED},
};

SQInteger getRespatchStep(HSQUIRRELVM v)
{
  sq_newarray(v, 0);
  // The script gets [respatch_step, respatch_steps]. Each append pops the number just pushed, so
  // the array is on top again for the next round and for the return.
  for (const std::atomic<int32_t> *counter : {&respatch_step, &respatch_steps})
  {
    sq_pushinteger(v, counter->load());
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger getTimeDiff(HSQUIRRELVM v)
{
  // Static, so the remembered time is shared by every caller in the process and outlives a single
  // VM.
  static RememberedTime remembered;
  sq_pushinteger(v, SQInteger(remembered.secondsSince(int64_t(time(nullptr)), get_bool_arg(v, 2))));
  return 1;
}

const SQStdNativeDecl DECLARED[] = {
  {getRespatchStep, "getRespatchStep() : array"},
};

// The table being filled has to be on top of the stack at each of these calls, so a step added
// here must leave the stack as it found it.
void fillModule(HSQUIRRELVM v)
{
  for (const NamedValue &c : CONSTANTS)
    bindvelorn::set_int_slot(v, c.name, c.value);
  add_cdn_functions(v);
  add_game_version_functions(v);
  add_download_pack_functions(v);
  add_download_project_functions(v);
  sqstd_add_functions(v, DECLARED, int(std::size(DECLARED)));
  add_ovpmaster_functions(v);
  add_download_loader_functions(v);
  bindvelorn::add_native_method(v, "getTimeDiff", getTimeDiff, 2);
}
} // namespace

int64_t RememberedTime::secondsSince(int64_t now, bool reset)
{
  // A negative start means that no time is remembered yet. Calls at 100, 130 and, with a reset,
  // 150 answer 0, 30 and 0; a plain one at 160 then answers 10.
  if (start < 0 || reset)
    start = now;
  return now - start;
}

void bind_launcher_download(SqModules *modules)
{
  bindvelorn::register_module(modules, "launcher.ovdownload", nullptr, 0, nullptr, 0, fillModule);
}
