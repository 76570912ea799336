// The launcher run state: the values that the start-up sets up and hands to
// the loop, the window, the scripts' modules and the shutdown, which read and
// write them. Main thread only, except where a field says otherwise.
#pragma once

#include <ov_path.h>

#include <atomic>
#include <set>
#include <stdint.h>
#include <string>

class FileManager;
class IOvmira2Downloader;
class IOvmira2Session;

// Times are seconds since 1970 cut to 32 bits; -1 means not set.
constexpr int32_t LAUNCHER_TIME_UNSET = -1;

struct LauncherRunState
{
  LauncherRunState();
  // The window's own (window_run_state), so that the window's close path and
  // the shutdown see one exit code and one inactive time.
  std::atomic<int32_t> &exitCode; // written by exit_app from the script modules' workers too
  bool backgroundMode = false;
  bool justUpdateMode = false;
  bool uninstallMode = false;
  bool runSelfUpdater = true;
  bool selfUpdaterNotStarted = false;
  // The self-updater was due but its program is missing, its failure marker
  // was found or it did not start: the scripts update the launcher themselves.
  bool selfUpdaterFailed = false;
  bool restartRequested = false; // asked by the scripts or a stuck project; the shutdown answers it
  bool updateRestartFound = false;
  bool reloadAllowed = false;
  bool headless = false; // -headless: no desktop view even with a display
  bool folderMountingAllowed = false;
  bool trayIconOnlyInBackground = false;
  bool steamInUse = false;
  int32_t lastCompletionTime = LAUNCHER_TIME_UNSET;
  int32_t &lastInactiveTime; // the process start time at first
  uint32_t startTick;       // the tick count at process start
  uint32_t statsdConnectTime = 0;
  bool slowStartAsked = false;
  std::string launcherId;
  std::string launcherVersion;
  std::string releaseSuffix; // settings.blk's name of the configuration value that extends the launcher ID
  std::string startPage = "main.html";
  int windowWidth = -1, windowHeight = -1;
  std::string statProject;
  std::string statHost; // the statistics server, the maker's unless settings.blk names another
  int statPort = 0;
  int statusServerPort = 55444;
  bool statusServerEnabled = false;
  bool statusServerLocalOnly = true;
  std::string postExitProgram, postExitParameters;
  std::set<std::string> dataFolders; // in mount order; compared without letter case by the start-up
  FileManager *fileManager = nullptr;
  IOvmira2Session *session = nullptr;   // the online session, from start-up to its release at exit
  IOvmira2Downloader *loader = nullptr; // the download loader, from start-up to its stop at exit
};

// The process's one run state: the launcher's entry takes it and hands it
// down to the components it makes. Reached from here only by the crash and
// signal handlers, which cannot be handed a parameter; tests make their own.
LauncherRunState &launcher_state();
// Seconds since 1970 as the run state keeps them.
int32_t launcher_now();
