/*
 * Gives scripts the function that mounts a plugin and keeps it current. A call may mount the local
 * archive on the spot and report the result at once; after that a `PluginUpdater` is handed to the
 * launcher's threads, told whether the local mount succeeded. The script's callback is either an
 * event name or a closure, and both forms go through the same argument.
 */
#include "launcher_plugins.h"

#include "ovpmaster_addresses.h"
#include "plugin_mount.h"
#include "plugin_updater.h"
#include "run_state.h"
#include "script_host.h"

#include <korvelModuleArgs.h>
#include <sqstdaux.h>

#include <ov_file.h>

#include <util/kvl_log.h>

namespace
{
// The immediate report of mountPlugin, on the main thread: the event at
// once, or the closure called now.
void reportNow(HSQUIRRELVM v, const HSQOBJECT &callback, int result, const FileManager::NameSet &names)
{
  if (callback._type == OT_STRING)
  {
    const char *event = "";
    // Reads the name from stack slot 5, the callback argument of `mountPlugin`, so this works only
    // while that call's arguments are still on the stack.
    sq_getstring(v, 5, &event);
    send_mount_event(event, result, names);
    return;
  }
  ScriptCbOwnerInt(SqClosureHolderPtr(new SqClosureHolder(v, callback)), result).callVelorn();
}

// mountPlugin(mount point, plugin, mount now, mount callback): mounts the
// local archive at once when asked, then keeps the plugin current.
SQInteger mountPlugin(HSQUIRRELVM v)
{
  const char *mountPoint = "", *plugin = "";
  sq_getstring(v, 2, &mountPoint);
  sq_getstring(v, 3, &plugin);
  SQBool mountNow = SQFalse;
  sq_tobool(v, 4, &mountNow);
  HSQOBJECT callback;
  sq_getstackobj(v, 5, &callback);
  const bool callable = callback._type == OT_CLOSURE || callback._type == OT_NATIVECLOSURE;
  FileManager *fm = launcher_state().fileManager;
  // Bad arguments or a missing file manager end the call quietly: returning 0 gives the script
  // null, with no report and no updater.
  if (!*mountPoint || !*plugin || !(callable || callback._type == OT_STRING) || !fm)
    return 0;

  bool mounted = false;
  if (mountNow)
  {
    FileManager::NameSet names;
    const OvPath archive = plugin_archive_path(plugin);
    if (!archive.empty() && ov_file_exists(archive))
    {
      logdbg("Immediately mounted plugin %s", plugin);
      mounted = mount_plugin_archive(*fm, mountPoint, archive, names);
    }
    // Mounting can outlast the start of a shutdown; in that case no script code is called and no
    // new thread is added.
    if (script_shutdown_event().isSet())
      return 0;
    // A missing archive is reported too, as `MOUNT_FAIL` with an empty name set, and the updater
    // still starts.
    reportNow(v, callback, mounted ? MOUNT_LOCAL : MOUNT_FAIL, names);
  }
  launcher_threads().add(
    new PluginUpdater(*fm, mountPoint, plugin, mounted, SqClosureHolderPtr(new SqClosureHolder(v, callback)),
      ovpmaster_base_url(), ovpmaster_fallback_hosts(), ovpmaster_fallback_ip()));
  return 0;
}

const SQStdNativeDecl FUNCTIONS[] = {
  {mountPlugin, "mountPlugin(mount_point: string, plugin: string, mount_now: any, mount_callback: any): null"},
};
} // namespace

void add_plugin_functions(HSQUIRRELVM v)
{
  bindvelorn::set_int_slot(v, "MOUNT_FAIL", MOUNT_FAIL);
  bindvelorn::set_int_slot(v, "MOUNT_LOCAL", MOUNT_LOCAL);
  bindvelorn::set_int_slot(v, "MOUNT_UPDATE", MOUNT_UPDATE);
  sqstd_add_functions(v, FUNCTIONS);
}
