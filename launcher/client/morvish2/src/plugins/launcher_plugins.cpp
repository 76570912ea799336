#include "launcher_plugins.h"

#include "ovpmaster_addresses.h"
#include "plugin_mount.h"
#include "plugin_updater.h"
#include "run_state.h"
#include "run_state_natives.h"
#include "script_host.h"

#include <korvelModuleArgs.h>

#include <ov_file.h>
#include <ov_path.h>

#include <util/kvl_log.h>

#include <iterator>

namespace
{
// The immediate report of mountPlugin, on the main thread: the event at
// once, or the closure called now.
void reportNow(HSQUIRRELVM v, const HSQOBJECT &callback, int result, const FileManager::NameSet &names)
{
  if (sq_type(callback) == OT_STRING)
  {
    const char *event = "";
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
  if (!bindvelorn::get_string_arg(v, 2, &mountPoint) || !bindvelorn::get_string_arg(v, 3, &plugin))
    return SQ_ERROR;
  SQBool mountNow = SQFalse;
  sq_tobool(v, 4, &mountNow);
  HSQOBJECT callback;
  sq_getstackobj(v, 5, &callback);
  const bool callable = sq_type(callback) == OT_CLOSURE || sq_type(callback) == OT_NATIVECLOSURE;
  FileManager *fm = native_run_state(v).fileManager;
  if (!*mountPoint || !*plugin || !(callable || sq_type(callback) == OT_STRING) || !fm)
    return 0;
  // The name becomes a file of "launcher_plug" that updates write and move.
  if (!ov_plain_file_name(plugin))
  {
    logdbg("Plugin name %s is not a plain file name, not mounted", plugin);
    reportNow(v, callback, MOUNT_FAIL, FileManager::NameSet());
    return 0;
  }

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
    if (script_shutdown_event().isSet())
      return 0;
    reportNow(v, callback, mounted ? MOUNT_LOCAL : MOUNT_FAIL, names);
  }
  launcher_threads().add(
    new PluginUpdater(*fm, mountPoint, plugin, mounted, SqClosureHolderPtr(new SqClosureHolder(v, callback)),
      ovpmaster_base_url(), ovpmaster_fallback_hosts(), ovpmaster_fallback_ip()));
  return 0;
}

const bindvelorn::PlainNative LAUNCHER_PLUGINS_FUNCTIONS[] = {
  {"mountPlugin", mountPlugin, 5},
};
} // namespace

void add_plugin_functions(HSQUIRRELVM v, LauncherRunState &state)
{
  add_run_state_natives(v, LAUNCHER_PLUGINS_FUNCTIONS, int(std::size(LAUNCHER_PLUGINS_FUNCTIONS)), state);
}
