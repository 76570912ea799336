/*
 * Offers the Steam and Epic queries to scripts as natives of the module "launcher.vendors". Each
 * getter calls its integration, pushes one value on the script stack and returns 1 to say so;
 * setEpicApi goes the other way, filling the texts behind epic_configuration() and pushing
 * nothing.
 */
#include "module_launcher_vendors.h"

#include "epic_integration.h"
#include "steam_integration.h"

#include <korvelModuleArgs.h>
#include <velorn.h>

#include <iterator>
#include <string>

namespace
{
SQInteger isLaunchedFromSteam(HSQUIRRELVM vm)
{
  sq_pushbool(vm, is_launched_from_steam());
  return 1;
}

SQInteger getSteamAppId(HSQUIRRELVM vm)
{
  sq_pushinteger(vm, get_steam_appid());
  return 1;
}

SQInteger isLaunchedFromEpic(HSQUIRRELVM vm)
{
  sq_pushbool(vm, epic_launched());
  return 1;
}

SQInteger isEpicLoggedIn(HSQUIRRELVM vm)
{
  sq_pushbool(vm, epic_is_logged_in());
  return 1;
}

// All six are checked before any is stored, so a bad call changes nothing.
SQInteger setEpicApi(HSQUIRRELVM vm)
{
  const char *texts[EPIC_CONFIG_TEXTS];
  // Slot 1 of a native's stack is the script's `this`, so text i is read from slot 2 + i: the
  // product name from 2, the client secret from 7.
  for (int i = 0; i < EPIC_CONFIG_TEXTS; i++)
    if (!bindvelorn::get_string_arg(vm, 2 + i, &texts[i]))
      return SQ_ERROR;
  std::string *config = epic_configuration();
  for (int i = 0; i < EPIC_CONFIG_TEXTS; i++)
    config[i] = texts[i];
  return 0;
}

SQInteger getEpicToken(HSQUIRRELVM vm)
{
  // Kept until the next call, as the token text scripts were handed.
  static std::string token;
  token = get_epic_token();
  sq_pushstring(vm, token.c_str(), SQInteger(token.size()));
  return 1;
}

// The counts include the `this` slot: 1 means no arguments, and setEpicApi's is 1 + 6 = 7.
const bindvelorn::PlainNative LAUNCHER_VENDORS_FUNCTIONS[] = {
  {"is_launched_from_steam", isLaunchedFromSteam, 1},
  {"get_steam_appid", getSteamAppId, 1},
  {"isLaunchedFromEpic", isLaunchedFromEpic, 1},
  {"isEpicLoggedIn", isEpicLoggedIn, 1},
  {"setEpicApi", setEpicApi, 1 + EPIC_CONFIG_TEXTS},
  {"getEpicToken", getEpicToken, 1},
};
} // namespace

void bind_launcher_vendors(SqModules *modules)
{
  bindvelorn::register_module(modules, "launcher.vendors", nullptr, 0, LAUNCHER_VENDORS_FUNCTIONS, int(std::size(LAUNCHER_VENDORS_FUNCTIONS)));
}
