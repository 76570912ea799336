/*
 * Locates a plugin's zip on disk, mounts it into a file manager and tells the script how that
 * went. The folder comes from one process-wide value that a mutex guards, so archive paths can be
 * built on worker threads too. A mount event takes one of two routes, directly on the main thread
 * or queued as a delayed action, and both end in sendNow.
 */
#include "plugin_mount.h"

#include "archive_sign.h"
#include "script_host.h"

#include <ov_file.h>

#include <osApiWrappers/kvl_threadId.h>
#include <velorn/sqEventBus.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_log.h>

#include <json/value.h>

#include <mutex>
#include <strings.h>

namespace
{
const char PLUGIN_FOLDER[] = "launcher_plug";
const char ZIP_EXTENSION[] = ".zip";

struct PluginHome
{
  std::mutex lock;
  OvPath folder = ov_exe_folder();
};

PluginHome &home()
{
  static PluginHome h;
  return h;
}

bool endsWithZip(const std::string &name)
{
  // Without the terminating zero this is 4: for "skin.zip", 8 characters, the comparison starts at
  // offset 4. A shorter name stops at the size test, before the subtraction could wrap.
  const size_t n = sizeof(ZIP_EXTENSION) - 1;
  return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, ZIP_EXTENSION) == 0;
}

// Delivers the event and pumps the script events once, so its handlers run
// before the caller goes on.
void sendNow(const std::string &event, const Json::Value &payload)
{
  logdbg("mainthread %s", event.c_str());
  sqeventbus::send_event(event.c_str(), payload, nullptr);
  process_script_events();
}

class MountEventAction final : public DelayedAction
{
public:
  MountEventAction(std::string name, Json::Value data) : event(std::move(name)), payload(std::move(data)) {}
  void performAction() override { sendNow(event, payload); }

private:
  // Own copies, because the action runs after send_mount_event has returned.
  const std::string event;
  const Json::Value payload;
};
} // namespace

OvPath plugin_home_folder()
{
  std::lock_guard<std::mutex> guard(home().lock);
  return home().folder;
}

void set_plugin_home_folder(const OvPath &folder)
{
  std::lock_guard<std::mutex> guard(home().lock);
  home().folder = folder;
}

OvPath plugin_archive_path(const std::string &plugin)
{
  const OvPath folder = ov_path_join(plugin_home_folder(), PLUGIN_FOLDER);
  if (!ov_folder_exists(folder) && !ov_create_folders(folder))
  {
    logdbg("Couldn't create folder %s", folder.c_str());
    return OvPath();
  }
  return ov_path_join(folder, endsWithZip(plugin) ? plugin : plugin + ZIP_EXTENSION);
}

bool mount_plugin_archive(
  FileManager &fm, const std::string &mount_point, const OvPath &archive, FileManager::NameSet &names)
{
  // Cleared before the signature test, so a refused archive leaves no names of an earlier mount in
  // the report.
  names.clear();
  if (fm.checksSignatures() && !verify_zip_file_sign(archive.c_str(), fm.signKey))
    return false;
  return fm.mountZipFile(mount_point.c_str(), archive, &names, 2);
}

void send_mount_event(const std::string &event, int result, const FileManager::NameSet &names)
{
  Json::Value payload(Json::objectValue);
  payload["mode"] = result;
  // Made an array up front, so a mount without names sends an empty list and not null.
  Json::Value &files = payload["files"] = Json::Value(Json::arrayValue);
  for (const std::string &name : names)
    files.append(name);
  logdbg("send mount event %s", event.c_str());
  if (::is_main_thread())
    sendNow(event, payload);
  else
    add_delayed_action(new MountEventAction(event, payload), "plugin mount event");
}
