/*
 * Lets scripts adjust the process-wide download loader through small native functions. Each one
 * reads its arguments, looks up the loader from the run state and forwards the values, doing
 * nothing when there is no loader. Plain number and on/off settings share two templates, so adding
 * such a setting takes just a row in the table at the end.
 */
#include "download_loader_functions.h"

#include "download_module_args.h"
#include "run_state.h"

#include <ovload/ovd_interfaces.h>

#include <korvelModuleArgs.h>

#include <iterator>

namespace
{
IOvmira2Downloader *loader() { return launcher_state().loader; }

SQInteger forceHttpSeed(HSQUIRRELVM v)
{
  IOvmira2Downloader *engine = loader();
  if (!engine)
    return 0;
  // A value that is neither a string nor an array is passed over without an error.
  const SQObjectType type = sq_gettype(v, 2);
  if (type == OT_STRING)
  {
    const char *url = "";
    sq_getstring(v, 2, &url);
    engine->forceHttpSeed(url);
  }
  else if (type == OT_ARRAY)
  {
    const SQInteger count = sq_getsize(v, 2);
    for (SQInteger i = 0; i < count; i++)
    {
      sq_pushinteger(v, i);
      sq_get(v, 2);
      // The conversion pushes a text on top of the element, so two pops are needed on success and
      // one on failure. Elements of other kinds count by their text. The address is used before
      // the pops, while the stack still holds its string.
      if (SQ_SUCCEEDED(sq_tostring(v, -1)))
      {
        const char *url = "";
        sq_getstring(v, -1, &url);
        engine->forceHttpSeed(url);
        sq_poptop(v);
      }
      sq_poptop(v);
    }
  }
  return 0;
}

SQInteger forceAddPeer(HSQUIRRELVM v)
{
  const char *address = "";
  int32_t port = 0;
  if (!bindvelorn::get_string_arg(v, 2, &address) || !get_int32_arg(v, 3, &port))
    return SQ_ERROR;
  IOvmira2Downloader *engine = loader();
  // True tells the script that the address and port were handed to the loader, not that the peer
  // answered.
  const bool added = engine && *address && port != 0;
  if (added)
    engine->forceAddPeer(address, port);
  sq_pushbool(v, added);
  return 1;
}

// The setter is a template argument, so each instance is an ordinary function whose address fits
// the table below.
template <void (IOvmira2Downloader::*SET)(int32_t)>
SQInteger setInteger(HSQUIRRELVM v)
{
  int32_t value = 0;
  if (!get_int32_arg(v, 2, &value))
    return SQ_ERROR;
  if (IOvmira2Downloader *engine = loader())
    (engine->*SET)(value);
  return 0;
}

template <void (IOvmira2Downloader::*SET)(bool)>
SQInteger setSwitch(HSQUIRRELVM v)
{
  const bool on = get_bool_arg(v, 2);
  if (IOvmira2Downloader *engine = loader())
    (engine->*SET)(on);
  return 0;
}

// The last number counts the script's this as well: forceAddPeer has 3 for this, address and port.
const bindvelorn::PlainNative DOWNLOAD_LOADER_FUNCTIONS[] = {
  {"forceHttpSeed", forceHttpSeed, 2},
  {"forceAddPeer", forceAddPeer, 3},
  {"setForeignCdnTimeout", setInteger<&IOvmira2Downloader::setForeignCdnTimeout>, 2},
  {"setDownloadLimit", setInteger<&IOvmira2Downloader::setDownloadLimit>, 2},
  {"setUploadLimit", setInteger<&IOvmira2Downloader::setUploadLimit>, 2},
  {"setDHT", setSwitch<&IOvmira2Downloader::setDht>, 2},
  {"setPeerExchange", setSwitch<&IOvmira2Downloader::setPeerExchange>, 2},
  {"setUTP", setSwitch<&IOvmira2Downloader::setUtp>, 2},
};
} // namespace

void add_download_loader_functions(HSQUIRRELVM v)
{
  bindvelorn::add_plain_natives(v, DOWNLOAD_LOADER_FUNCTIONS, int(std::size(DOWNLOAD_LOADER_FUNCTIONS)));
}
