// UpdaterAgent: the agent's hidden window and everything it drives.
//
// The window is a window of the message loop; its procedure takes the
// agent's private messages (agent_messages.h), the tray menu's commands,
// two window timers (1: the 5-second check step, rescan and log flush;
// 2: the 650 ms tray-icon refresh), power and session-end events and the
// tray host's reappearance. Two periodic timers on the agent's clock are
// never waited on: the 5-second step tests them, which also clears them:
// `checkIntervalTimer` (the check interval; not armed for "once") makes
// every target due again, `rescanTimer` (5 minutes) reloads the targets.
//
// Targets live in `targetTable` under `targetLock`, with the check slot
// (the one check in flight). Version answers arrive on worker threads of
// the online library and touch the table only under the lock; the lock is
// recursive, since the main thread re-enters it (a check that answers at
// once, a timer tick during a message box), and nothing holds it across a
// message box or a program start: those work on copies.
//
// Main thread, except the answer callbacks (IOvmira2Cb, IHttpCallback),
// which run on the online library's request threads.
#pragma once

#include "agent_clock.h"
#include "agent_config.h"
#include "agent_metrics.h"
#include "agent_tray.h"
#include "options_window.h"
#include "program_start.h"
#include "target_table.h"
#include "tray_menu.h"

#include <msg_loop.h>
#include <ov_http.h>
#include <ov_sessionIface.h>
#include <ov_threads.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

struct AgentSettings;

// What the agent reaches outside itself; the program gives the system's,
// tests their own.
struct AgentServices
{
  IAgentClock *clock;
  IProgramStarter *starter;
  IAgentTray *tray;
  IOptionsView *optionsView; // null: no window on the desktop
  OvPath program;            // this program (its own image, the start at log-in)
  std::string procRoot = "/proc";
};

// Window timer ids and periods, and the periodic timers' periods.
constexpr uintptr_t CHECK_STEP_TIMER = 1;
constexpr uintptr_t TRAY_ICON_TIMER = 2;
constexpr int CHECK_STEP_PERIOD_MS = 5000;
constexpr int TRAY_ICON_PERIOD_MS = 650;
constexpr uint32_t RESCAN_PERIOD_MS = 300000;
// Every this many check steps (5 minutes) the logs are flushed.
constexpr uint32_t LOG_FLUSH_TICKS = 60;
// Version answers beyond this end their transfer: a version is a few bytes.
constexpr uint64_t MAX_VERSION_ANSWER_BYTES = 64 * 1024;
// The time limit of a program start.
constexpr uint32_t PROGRAM_START_LIMIT_MS = 5000;

class UpdaterAgent final : public IOvmira2Cb, public IHttpCallback
{
public:
  UpdaterAgent(AgentSettings &settings, const AgentDeployment &deployment, const AgentServices &services);
  ~UpdaterAgent();
  UpdaterAgent(const UpdaterAgent &) = delete;
  UpdaterAgent &operator=(const UpdaterAgent &) = delete;

  // Makes the window and the session, loads the targets, arms the timers
  // and shows the tray icon; false when the session cannot be made.
  bool create();
  MsgWindow *window() const { return agentWindow; }
  // Set once the agent starts to quit; the answer callbacks ask it.
  OvEvent &quitEvent() { return quitting; }

  // The window procedure's parts.
  void onAgentMessage(uint32_t msg, uintptr_t w_param, intptr_t l_param);
  void onAgentTimer(uintptr_t id);
  void onPowerBroadcast(uintptr_t event);
  void onEndSession();
  void onTaskbarCreated();
  void onAgentWindowDestroyed();

  void reloadTargets();
  void removeTargetByFolder(const std::string &folder);
  // True when targets are registered (or kept for a disk not mounted).
  bool hasTargets();
  void runCheckStep();
  // True when no program runs from the folder (null: any target's folder);
  // every image found goes to `images` when given. Marks the targets whose
  // launcher runs as checked.
  bool findProcessesInFolder(const OvPath *folder, std::set<std::string> *images);
  // The manual run of an installation, asking first when programs run from
  // its folder; `owned`: the boxes belong to the Options window.
  void confirmRunWhileRunning(const OvPath &folder, const AgentTarget &target, bool owned);
  bool runTargetLauncher(const AgentTarget &target, bool manual);
  bool runLauncherUpdate(const AgentTarget &target, const std::string &local_version);

  // What tests read.
  TargetEntries targetsCopy();
  const TrayMenu &trayMenu() const { return menu; }
  OptionsWindow &optionsWindow() { return options; }
  bool checkInFlight();
  uint32_t ticks() const { return tickCount; }
  bool intervalTimerArmed() const { return checkIntervalTimer.isArmed(); }

  // IOvmira2Cb: a version action ended (session thread).
  void onDone(uint32_t action_id, void *action, uint32_t status, void *result) override;
  // IHttpCallback: the launcher version query (request thread).
  bool isAlive(const char *url) override;
  void onAnswer(const char *url, const OvBytes &answer) override;
  void onError(const char *, int) override {}
  void onFinish(const char *url) override;
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }

private:
  enum class CheckPart
  {
    Game,
    Launcher,
  };

  void quit();
  void armIntervalTimer();
  void addTrayIcon();
  // The picture for what the desktop tells now of the colour behind the
  // icon; logged and shown when that changed.
  void followTrayBackground();
  void rebuildTrayMenu();
  void openOptions();
  void runMenuCommand(uint32_t id, uint32_t generation);
  void runTargetOfFolder(const std::string &folder, bool owned);
  void openLogFolder();
  void checkGameVersion(AgentTarget &target);
  void checkLauncherVersion(const std::string &launcher);
  void onLauncherVersionResult(const OvBytes &answer);
  void finishCheckPart(CheckPart part);
  OvPath checkOvpPath();

  AgentSettings &settings;
  AgentDeployment deployment;
  AgentServices services;
  MsgWindow *agentWindow = nullptr;
  IOvmira2Session *session = nullptr;
  OvEvent quitting;
  uint32_t taskbarCreatedMessage;

  std::recursive_mutex targetLock;
  // Guarded by targetLock:
  TargetEntries targetTable;
  size_t keptTargetFiles = 0;
  OvPath checkFolder;
  AgentTarget checkTarget; // its `checked` set: the slot is free
  bool gameAnswered = false, launcherAnswered = false;
  OvAsyncHandle versionHandle;

  HostTable hostTable; // main thread
  AgentPeriodicTimer checkIntervalTimer, rescanTimer;
  std::atomic<uint32_t> tickCount{0}; // main thread; ticks() reads it from any
  std::string trayIconShown;
  TrayIndicator::Background trayBackground; // what the picture was chosen for
  MenuOrder menuOrder;
  TrayMenu menu;
  uint32_t menuGeneration = 0;
  OptionsWindow options;
  AgentMetrics metrics;

  friend intptr_t agent_window_proc(MsgWindow *window, uint32_t message, uintptr_t w_param, intptr_t l_param);
};
