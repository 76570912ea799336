// The launcher's download projects: one record per (project name, game
// folder), created on first request and kept for the process. A record's
// engine project belongs to the download loader and stays null until the
// download module creates it. The main loop polls every project's queued
// notifications; the script shutdown stops them. Main thread only, except
// downloader_engine_projects.
#pragma once

#include <atomic>
#include <stdint.h>
#include <string>
#include <vector>

class IOvmira2DownloaderProject;

struct DownloaderProject
{
  std::string name, folder;
  // Atomic for the status server's threads, which read it while the main thread sets it.
  std::atomic<IOvmira2DownloaderProject *> project = nullptr;
};

// The record of the project in the folder, made when absent.
DownloaderProject &get_downloader_project(const std::string &name, const std::string &folder);
// Any thread: the engine project of every record in the map's order, null
// where a record has none yet. An engine project stays valid until the
// loader is stopped.
std::vector<IOvmira2DownloaderProject *> downloader_engine_projects();
// Delivers at most one queued notification of every project; true when any
// project has more waiting.
bool poll_downloader_projects();

// How long one project may take to stop at exit.
constexpr uint32_t PROJECT_STOP_LIMIT_MS = 60000;
// Stops every project that runs an action and waits for each to become
// idle (its notifications delivered meanwhile), at most `limit_ms` each with
// the watchdog paused. A project that does not stop in time is logged and
// the post-exit command is forgotten, so nothing starts over a game that is
// still being written; the statistics count an "error" timeout_shutdown and
// the user is asked whether the launcher should start again after exit.
void stop_downloader_projects(uint32_t limit_ms = PROJECT_STOP_LIMIT_MS);
// Drops every record; the loader has released their engine projects.
void forget_downloader_projects();
