// Plugins: zip archives in the folder "launcher_plug" beside the launcher,
// one per plugin, mounted into the file manager under a mount point chosen
// by the script. Outside developer mode a plugin is mounted only with the
// maker's valid signature, never after a question.
//
// A mount is reported to the script as one of the MOUNT_* results, either
// to a closure or as an event on the script event bus whose payload holds
// the result ("mode") and the mounted file names ("files").
#pragma once

#include "file_manager.h"

#include <ov_path.h>

#include <string>

// The results of a plugin mount, as launcher.system exports them.
enum PluginMountResult : int
{
  MOUNT_FAIL = 0,   // not mounted
  MOUNT_LOCAL = 1,  // the local archive, mounted at once
  MOUNT_UPDATE = 2, // mounted after the update check
};

// The folder that holds "launcher_plug": the program's folder unless
// another was set (tests use a folder of their own). Any thread; set it
// before plugins are mounted.
OvPath plugin_home_folder();
void set_plugin_home_folder(const OvPath &folder);

// The plugin's archive in "launcher_plug" (".zip" appended unless the name
// ends with it in any case); the folder is made when missing. An empty path
// after "Couldn't create folder %s". Any thread.
OvPath plugin_archive_path(const std::string &plugin);

// Mounts the archive under `mount_point`, filling `names` with the keys it
// added. While the manager checks signatures an archive without a valid one
// is refused. Any thread.
bool mount_plugin_archive(
  FileManager &fm, const std::string &mount_point, const OvPath &archive, FileManager::NameSet &names);

// Sends the mount event: at once on the main thread, else through a
// delayed action that the main loop performs. Any thread.
void send_mount_event(const std::string &event, int result, const FileManager::NameSet &names);
