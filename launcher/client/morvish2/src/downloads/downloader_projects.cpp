// The registry of download projects and their lifecycle. The map owns the
// projects; it is changed on the main thread only, under `projectsLock` so
// that the status server's threads may read the engine projects meanwhile.
// Keys compare the project name byte for byte and the folder as a path
// (Linux folders differing in letter case are different installations).
#include "downloader_projects.h"

#include "launcher_watchdog.h"
#include "ovload_statsd.h"
#include "run_state.h"
#include "self_updater.h"

#include <page_ops.h>
#include <window_messages.h>

#include <ov_file.h>
#include <ov_watchdog.h>
#include <util/kvl_log.h>

#include <mutex>
#include <utility>

namespace
{
// The pause between looks at a stopping project that had nothing to deliver.
constexpr uint32_t STOP_POLL_MS = 20;

using ProjectKey = std::pair<std::string, OvPath>;
std::map<ProjectKey, std::unique_ptr<DownloaderProject>> &projects()
{
  static std::map<ProjectKey, std::unique_ptr<DownloaderProject>> map;
  return map;
}
// Held by the main thread while it adds or drops records and by readers on
// other threads; the main thread's own reads need it not.
std::mutex projectsLock;

// Polls until the engine's idle report has been delivered; false when that
// did not happen within `limit_ms`.
bool waitUntilIdle(DownloaderProject &p, IOvmira2DownloaderProject &engine, uint32_t limit_ms)
{
  const uint32_t start = ov_boot_ticks();
  while (!p.idleEvent.isSet())
  {
    if (ov_boot_ticks() - start >= limit_ms)
      return false;
    if (!engine.poll() && !p.idleEvent.isSet())
      ov_sleep(STOP_POLL_MS);
  }
  return true;
}

// The user decides whether the launcher starts again once this one is gone,
// to finish what the hung project left.
void askToRestartAfterStopTimeout(LauncherRunState &state, OvWatchdog *wd)
{
  if (wd)
    wd->pause();
  const bool yes = quest_message_box(localized_text("ovmira/err_torrent_stop_timeout"),
    localized_text("ovmira/err_torrent_stop_timeout_caption"));
  if (wd)
  {
    wd->ping();
    wd->resume();
  }
  if (yes)
    state.restartRequested = true;
}

void stopRunningProject(DownloaderProject &p, IOvmira2DownloaderProject &engine, uint32_t limit_ms)
{
  logdbg("Stopping project %s in %s", p.name.c_str(), p.folder.c_str());
  OvWatchdog *wd = launcher_watchdog();
  p.idleEvent.reset();
  p.stopWorker();
  engine.stop();
  if (wd)
    wd->pause();
  const bool stopped = waitUntilIdle(p, engine, limit_ms);
  if (wd)
  {
    wd->ping();
    wd->resume();
  }
  if (stopped)
    return;
  logdbg("Project %s in %s didn't stop in %u ms, the post-exit command is dropped", p.name.c_str(), p.folder.c_str(),
    unsigned(limit_ms));
  p.runState.postExitProgram.clear();
  p.runState.postExitParameters.clear();
  static const char *const TIMEOUT_TAG[] = {"error", "timeout_shutdown"};
  launcher_statsd().count("error", 1, TIMEOUT_TAG, 1);
  askToRestartAfterStopTimeout(p.runState, wd);
}
} // namespace

DownloaderProject::DownloaderProject(
  LauncherRunState &state, const std::string &project_name, const OvPath &game_folder, bool seeding_on) :
  runState(state), seedingOn(seeding_on), name(project_name), folder(game_folder)
{
  if (IOvmira2Downloader *loader = runState.loader)
    project = loader->createProject(name.c_str(), folder.c_str(), this);
  logdbg("Created downloader project for %s at %s", name.c_str(), folder.c_str());
  ovpCacheFolder = ov_path_join(folder, name + "_ovpcache");
  if (IOvmira2DownloaderProject *engine = project)
  {
    engine->setOvpCache(ovpCacheFolder.c_str());
    engine->addExtraFile(SELF_UPDATER_NAME);
  }
  else
    logdbg("No download engine project for %s at %s", name.c_str(), folder.c_str());
}

DownloaderProject::~DownloaderProject() { workers.stopAll(); }

void DownloaderProject::stopWorker()
{
  if (!worker)
    return;
  worker->stopEvent.set();
  worker->waitDone(OV_WAIT_INFINITE);
  worker = nullptr;
}

void DownloaderProject::Closures::reset()
{
  for (SqMainHolder *h : {&onProgress, &onDone, &onCheckDone, &onError, &onBrokenFiles, &onState, &onNetStatus,
         &onPackComplete})
    h->reset();
}

void DownloaderProject::dropScriptState()
{
  closures.reset();
  syncSink = nullptr;
  {
    OvCritSecGuard guard(handlersLock);
    zipSectionHandlers.clear();
  }
  workers.stopAll();
}

DownloaderProject *get_downloader_project(LauncherRunState &state, const std::string &name, const std::string &folder)
{
  ProjectKey key(name, OvPath(folder));
  auto found = projects().find(key);
  if (found != projects().end())
    return found->second.get();
  // Made outside the lock: the engine's first notification runs inside.
  auto fresh = std::make_unique<DownloaderProject>(state, name, key.second, page::is_element_checked("seeding_on"));
  DownloaderProject *p = fresh.get();
  std::lock_guard<std::mutex> guard(projectsLock);
  projects().emplace(std::move(key), std::move(fresh));
  return p;
}

std::vector<IOvmira2DownloaderProject *> downloader_engine_projects()
{
  std::lock_guard<std::mutex> guard(projectsLock);
  std::vector<IOvmira2DownloaderProject *> engines;
  engines.reserve(projects().size());
  for (const auto &entry : projects())
    engines.push_back(entry.second->project);
  return engines;
}

bool poll_downloader_projects()
{
  bool more = false;
  for (auto &entry : projects())
    if (IOvmira2DownloaderProject *engine = entry.second->project)
      more = engine->poll() || more;
  return more;
}

bool downloader_projects_idle()
{
  for (auto &entry : projects())
    if (IOvmira2DownloaderProject *engine = entry.second->project)
    {
      const int32_t state = engine->getState();
      if (state != OV2_STATE_UNKNOWN && state != OV2_STATE_DONE && state != OV2_STATE_SEEDING)
        return false;
    }
  return true;
}

void set_downloader_projects_seeding(bool on)
{
  for (auto &entry : projects())
    entry.second->seedingOn = on;
}

void stop_downloader_projects(uint32_t limit_ms)
{
  for (auto &entry : projects())
  {
    DownloaderProject &p = *entry.second;
    if (IOvmira2DownloaderProject *engine = p.project)
    {
      if (engine->getState() != OV2_STATE_UNKNOWN)
        stopRunningProject(p, *engine, limit_ms);
      else
      {
        p.stopWorker();
        engine->stop();
      }
    }
    else
      p.stopWorker();
    p.dropScriptState();
  }
  launcher_statsd().count("exit", 1, nullptr, 0);
}

void destroy_downloader_projects()
{
  std::map<ProjectKey, std::unique_ptr<DownloaderProject>> doomed;
  {
    std::lock_guard<std::mutex> guard(projectsLock);
    doomed.swap(projects());
  }
  // Map order, as they were made known.
  for (auto &entry : doomed)
    entry.second.reset();
}
