// The library handle, the shutdown entry, the utilities interface and the
// initialised and position-pending flags live under one lock. The worker
// runs SteamAPI_Init outside it and publishes its results under it; the
// main thread only reads them, so a position call is made exactly once,
// by whichever side comes second.
#include "steam_integration.h"

#include "script_host.h"
#include "steam_api_abi.h"

#include <ov_hangable.h>
#include <ov_threads.h>
#include <osApiWrappers/kvl_dynLib.h>
#include <util/kvl_log.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

extern char **environ;

namespace
{
// Has no "=", so is_launched_from_steam() accepts longer names that begin this way, while
// get_steam_appid() adds the "=" and wants the exact name.
constexpr const char *APP_ID_PREFIX = "SteamAppId";

// `utils` and `shutdownEntry` may be used only while `initialised` is true: run() sets the three
// together and unload() clears them together. `positionPending` stands apart, since a request can
// come before the API is up.
struct SteamState
{
  OvCritSec lock;
  void *library = nullptr;
  steamapi::ShutdownFn shutdownEntry = nullptr;
  void *utils = nullptr;
  bool initialised = false;
  bool positionPending = false;
};

SteamState &steam()
{
  // C++ constructs a function-local static once, even when the worker and the main thread arrive
  // here together.
  static SteamState s;
  return s;
}

template <class Fn>
Fn lookup(void *library, const char *name)
{
  // The cast takes the caller's word for the function's signature; only a null result can be
  // noticed afterwards.
  return reinterpret_cast<Fn>(os_dll_get_symbol(library, name));
}

// Under the lock.
void setNotificationPosition(SteamState &s)
{
  // The interface is passed twice: first to find its function table, then as the function's own
  // first argument.
  steamapi::interface_slot<steamapi::SetNotificationPositionFn>(s.utils,
    steamapi::UTILS_SET_NOTIFICATION_POSITION_SLOT)(s.utils, steamapi::NOTIFICATION_TOP_RIGHT);
}

// Under the lock.
void unload(SteamState &s)
{
  // Clearing the handle below makes a second unload() skip the dlclose.
  if (s.library)
    dlclose(s.library);
  s.library = nullptr;
  s.shutdownEntry = nullptr;
  s.utils = nullptr;
  s.initialised = false;
}

class SteamInitAsync final : public OvBetterThread
{
public:
  explicit SteamInitAsync(void *steam_library) : OvBetterThread("Steam API initialization"), library(steam_library) {}
  ~SteamInitAsync() override
  {
    // The wait belongs in this destructor: run() uses `library` and members of this class, which
    // are gone once it returns.
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }

  void run() override
  {
    if (stopEvent.isSet())
      return;
    steamapi::ShutdownFn shutdownEntry = nullptr;
    void *utils = nullptr;
    bool apiUp = false;
    // The results go to locals first, so the main thread sees none of them until they are
    // published together under the lock.
    const bool ok = resolveAndInit(shutdownEntry, utils, apiUp);
    if (ok)
      logdbg("Steam API initialized");
    SteamState &s = steam();
    OvCritSecGuard guard(s.lock);
    // An API brought up by a worker that was stopped or failed later is
    // taken down again before its library goes.
    if (!ok || stopEvent.isSet())
    {
      // `apiUp` becomes true only after the shutdown entry was found, so the pointer is not null
      // here.
      if (apiUp)
        shutdownEntry();
      unload(s);
      return;
    }
    s.shutdownEntry = shutdownEntry;
    s.utils = utils;
    s.initialised = true;
    if (s.positionPending)
    {
      setNotificationPosition(s);
      s.positionPending = false;
    }
  }

private:
  // False after a logged failure, or silently when stopped; `api_up` tells
  // whether SteamAPI_Init succeeded.
  bool resolveAndInit(steamapi::ShutdownFn &shutdown_entry, void *&utils, bool &api_up)
  {
    const auto init = lookup<steamapi::InitFn>(library, "SteamAPI_Init");
    if (!init)
      return fail("SteamAPI_Init not found in steam_api library");
    // Looked up before init() runs, so that an API that comes up can also be taken down.
    shutdown_entry = lookup<steamapi::ShutdownFn>(library, "SteamAPI_Shutdown");
    if (!shutdown_entry)
      return fail("SteamAPI_Shutdown not found in steam_api library");
    // Either of these may be missing; which one is needed is decided only after init().
    const auto steamUtils = lookup<steamapi::UtilsFn>(library, "SteamUtils");
    const auto createInterface = lookup<steamapi::CreateInterfaceFn>(library, "SteamInternal_CreateInterface");
    if (stopEvent.isSet())
      return false;
    if (!init())
      return fail("SteamAPI_Init() returned false");
    api_up = true;
    // A stop during init() ends here with `api_up` already true, which makes run() call the
    // shutdown entry.
    if (stopEvent.isSet())
      return false;
    // The direct accessor is preferred. Without it the utilities come the long way: create the
    // client interface, get the pipe, then call the client's table slot 9 with both.
    if (steamUtils)
    {
      utils = steamUtils();
      // fail() is reached, and logs, only when `utils` is null; its false then becomes the result.
      return utils || fail("SteamUtils() returned NULL");
    }
    if (!createInterface)
      return fail("Both SteamUtils() and SteamInternal_CreateInterface() not found in libsteam_api.so");
    const auto getPipe = lookup<steamapi::GetPipeFn>(library, "SteamAPI_GetHSteamPipe");
    if (!getPipe)
      return fail("SteamAPI_GetHSteamPipe not found in steam_api library");
    void *client = createInterface(steamapi::CLIENT_VERSION);
    if (!client)
      return fail("SteamInternal_CreateInterface() returned NULL");
    if (stopEvent.isSet())
      return false;
    utils = steamapi::interface_slot<steamapi::GetUtilsFn>(client, steamapi::CLIENT_GET_UTILS_SLOT)(client, getPipe(),
      steamapi::UTILS_VERSION);
    return utils || fail("ISteamClient::GetISteamUtils() returned NULL");
  }

  static bool fail(const char *text)
  {
    logdbg("%s", text);
    return false;
  }

  void *library;
};

// The first handle that loads, in the order of the places.
void *loadSteamApi(const OvPath &folder)
{
  const OvPath places[] = {ov_path_join(folder, STEAM_API_LIBRARY),
    ov_path_join(folder, std::string("linux64/") + STEAM_API_LIBRARY), OvPath(STEAM_API_LIBRARY)};
  for (const OvPath &place : places)
  {
    void *library = nullptr;
    // The 3000 ms limit is given to each place separately, and a load that reports success must
    // also have filled in a handle.
    if (ov_load_library_timed(place, library, STEAM_LOAD_LIMIT_MS) && library)
      return library;
  }
  return nullptr;
}
} // namespace

bool is_launched_from_steam()
{
  // `environ` itself can be null, for instance after clearenv(); otherwise a null entry ends the
  // list.
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, APP_ID_PREFIX, strlen(APP_ID_PREFIX)) == 0)
      return true;
  return false;
}

int get_steam_appid()
{
  const std::string prefix = std::string(APP_ID_PREFIX) + "=";
  // For "SteamAppId=480" the prefix is 11 characters long and atoi reads "480"; a value without
  // leading digits gives 0.
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, prefix.c_str(), prefix.size()) == 0)
      return atoi(*e + prefix.size());
  return 0;
}

bool init_steam(const OvPath &folder)
{
  if (!is_launched_from_steam())
  {
    logdbg("Not using Steam API because isn't running under Steam");
    return false;
  }
  void *library = loadSteamApi(folder);
  if (!library)
  {
    logdbg("%s not found, Steam API inaccessible", STEAM_API_LIBRARY);
    return false;
  }
  SteamState &s = steam();
  {
    // Stored before the worker exists, because a failing worker closes the library through this
    // state. Stored later, the worker could find null and leave the library open. A position
    // request made before this point is dropped.
    OvCritSecGuard guard(s.lock);
    s.library = library;
    s.positionPending = false;
  }
  if (launcher_threads().add(new SteamInitAsync(library)))
    return true;
  // No worker took over the library, so it is closed here.
  OvCritSecGuard guard(s.lock);
  unload(s);
  return false;
}

void steam_set_notification_position()
{
  SteamState &s = steam();
  OvCritSecGuard guard(s.lock);
  // Without an initialised API the request is only remembered; run() carries it out if
  // initialisation succeeds.
  if (s.initialised)
    setNotificationPosition(s);
  else
    s.positionPending = true;
}

bool steam_overlay_needs_present()
{
  SteamState &s = steam();
  OvCritSecGuard guard(s.lock);
  // The flag is tested first because `utils` is null until the worker has published it.
  return s.initialised &&
    steamapi::interface_slot<steamapi::OverlayNeedsPresentFn>(s.utils, steamapi::UTILS_OVERLAY_NEEDS_PRESENT_SLOT)(s.utils);
}

void shutdown_steam()
{
  SteamState &s = steam();
  OvCritSecGuard guard(s.lock);
  // A repeated call ends here, since unload() cleared the flag.
  if (!s.initialised)
    return;
  // The entry's code lies in the library, so it must run before unload() closes it.
  s.shutdownEntry();
  unload(s);
  s.positionPending = false;
}
