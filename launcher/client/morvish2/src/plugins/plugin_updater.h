// Keeps one plugin current: its worker reads the local archive's version
// ("version.txt" inside it), asks the package server for the plugin's
// version and, when the two differ, downloads the new archive, replaces the
// local one (the old one goes to ".obsolete") and mounts it. Every outcome
// mounts what there is and is reported once, as MOUNT_UPDATE or MOUNT_FAIL;
// an unchanged plugin that mountPlugin already mounted is not reported
// again.
//
// Ownership: the launcher's worker-thread list owns the object (it is the
// worker thread itself) and deletes it once the worker ended; the deletion
// waits for the requests' last callbacks. The worker ends when its stop
// event is set: by the report, or by the shutdown.
//
// Threads: the constructor on the main thread, `run` on the worker, every
// decision on the package-server requests' threads; the script is reached
// only through the callback queue and delayed actions.
#pragma once

#include "app_updater.h"
#include "file_manager.h"
#include "script_cb.h"

#include <ov_path.h>
#include <ov_threads.h>

#include <string>

class PluginUpdater final : public AppUpdater, public OvBetterThread
{
public:
  // `mount_callback` holds a closure or the name of an event (a string).
  PluginUpdater(FileManager &fm, std::string mount_point, std::string plugin, bool mounted_now,
    SqClosureHolderPtr mount_callback, std::string base_url, OvStringList fallback_hosts, std::string fallback_address);
  ~PluginUpdater() override;

  void run() override;

private:
  std::string appId() override { return pluginName; }
  std::string localVersion() override { return localVersionText; }
  bool stopRequested() override { return stopEvent.isSet(); }
  void onVersion(bool has_update) override;
  void onVersionError(int code) override;
  void onUpdate(const OvBytes &data, const std::string &content_type) override;
  void onUpdateError(int code) override;

  void readLocalVersion();
  // Mounts the local archive and reports the result.
  void mountLocal();
  void report(bool mounted);

  FileManager &fileManager;
  const std::string mountPoint;
  const std::string pluginName;
  std::string localVersionText;
  OvPath archivePath;
  SqClosureHolderPtr mountCallback;
  const bool mountedNow;
  FileManager::NameSet mountedNames;
};

// The retry limit of a plugin download.
constexpr int32_t PLUGIN_DOWNLOAD_RETRIES = 3;
