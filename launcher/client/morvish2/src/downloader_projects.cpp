/*
 * Keeps one record per project name and folder in a single ordered map and drives the engine
 * projects those records point to. The main thread adds records, polls them in its loop, stops
 * them at shutdown and finally drops them. Readers on other threads get a copied list of engine
 * pointers taken under the lock, so they don't walk the map itself. Stopping has to come before
 * forgetting, since the stop finds the engines through the records.
 */
#include "downloader_projects.h"

#include "main_loop.h"
#include "ovload_statsd.h"
#include "run_state.h"

#include <ovd_interfaces.h>

#include <ov_file.h>
#include <window_messages.h>
#include <ov_watchdog.h>
#include <util/kvl_log.h>

#include <map>
#include <mutex>
#include <utility>

namespace
{
// The pause between looks at a stopping project.
constexpr uint32_t STOP_POLL_MS = 20;

using ProjectKey = std::pair<std::string, std::string>;
std::map<ProjectKey, DownloaderProject> &projects()
{
  static std::map<ProjectKey, DownloaderProject> map;
  return map;
}
// Held by the main thread while it adds or drops records and by readers on
// other threads; the main thread's own reads need it not.
std::mutex projectsLock;

bool stopOne(IOvmira2DownloaderProject &engine, uint32_t limit_ms)
{
  // The stop is only requested here; the loop below waits for the state to turn to
  // OV2_STATE_UNKNOWN, the idle state. With a limit of 0 a project that is still busy at the first
  // look fails at once.
  engine.stop();
  const uint32_t start = ov_boot_ticks();
  while (engine.getState() != OV2_STATE_UNKNOWN)
  {
    if (ov_boot_ticks() - start >= limit_ms)
      return false;
    while (engine.poll())
    {
    }
    ov_sleep(STOP_POLL_MS);
  }
  // What the stop itself reported.
  while (engine.poll())
  {
  }
  return true;
}

// The user decides whether the launcher starts again once this one is gone,
// to finish what the hung project left.
void askToRestartAfterStopTimeout()
{
  if (quest_message_box(localized_text("ovmira/err_torrent_stop_timeout"),
        localized_text("ovmira/err_torrent_stop_timeout_caption")))
    request_restart();
}
} // namespace

DownloaderProject &get_downloader_project(const std::string &name, const std::string &folder)
{
  std::lock_guard<std::mutex> guard(projectsLock);
  // Map nodes don't move when others are added, so the returned reference holds until
  // forget_downloader_projects clears the map.
  DownloaderProject &p = projects()[{name, folder}];
  if (p.name.empty())
  {
    p.name = name;
    p.folder = folder;
  }
  return p;
}

std::vector<IOvmira2DownloaderProject *> downloader_engine_projects()
{
  std::lock_guard<std::mutex> guard(projectsLock);
  std::vector<IOvmira2DownloaderProject *> engines;
  engines.reserve(projects().size());
  for (const auto &entry : projects())
    engines.push_back(entry.second.project);
  return engines;
}

bool poll_downloader_projects()
{
  bool more = false;
  for (auto &entry : projects())
    if (IOvmira2DownloaderProject *engine = entry.second.project)
      more = engine->poll() || more;
  return more;
}

void stop_downloader_projects(uint32_t limit_ms)
{
  OvWatchdog *wd = launcher_watchdog();
  // The limit starts anew for each project: two that hang with 60000 ms each hold the exit for
  // about two minutes, plus the time the questions stay open.
  for (auto &entry : projects())
  {
    DownloaderProject &p = entry.second;
    IOvmira2DownloaderProject *engine = p.project;
    if (!engine || engine->getState() == OV2_STATE_UNKNOWN)
      continue;
    logdbg("Stopping project %s in %s", p.name.c_str(), p.folder.c_str());
    if (wd)
      wd->pause();
    const bool stopped = stopOne(*engine, limit_ms);
    if (wd)
      wd->resume();
    if (stopped)
      continue;
    logdbg("Project %s in %s didn't stop in %u ms, the post-exit command is dropped", p.name.c_str(), p.folder.c_str(),
      unsigned(limit_ms));
    launcher_state().postExitProgram.clear();
    launcher_state().postExitParameters.clear();
    static const char *const TIMEOUT_TAG[] = {"error", "timeout_shutdown"};
    launcher_statsd().count("error", 1, TIMEOUT_TAG, 1);
    askToRestartAfterStopTimeout();
  }
  launcher_statsd().count("exit", 1, nullptr, 0);
}

void forget_downloader_projects()
{
  std::lock_guard<std::mutex> guard(projectsLock);
  projects().clear();
}
