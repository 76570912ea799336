// The agent window: its procedure, its messages and timers, the tray icon
// and the Options window. The targets, the checks and the runs are in
// agent_targets.cpp, agent_checks.cpp and agent_runs.cpp.
#include "updater_agent.h"

#include "agent_locale.h"
#include "agent_messages.h"
#include "agent_settings.h"

#include <ov_path.h>
#include <ov_session.h>
#include <ov_text.h>
#include <osApiWrappers/kvl_shellExecute.h>
#include <util/kvl_log.h>

#include <utility>

// Messages with a fixed number go through the switch. The taskbar message gets its number at run
// time, so it cannot be a case label and is compared afterwards. Whatever is neither that nor in
// the application range goes to the default procedure, as does everything while the window has no
// agent attached.
intptr_t agent_window_proc(MsgWindow *window, uint32_t message, uintptr_t w_param, intptr_t l_param)
{
  UpdaterAgent *agent = static_cast<UpdaterAgent *>(MsgLoop::userData(window));
  if (!agent)
    return MsgLoop::defaultProc(window, message, w_param, l_param);
  switch (message)
  {
    case MSG_DESTROY: agent->onAgentWindowDestroyed(); return 0;
    case MSG_TIMER: agent->onAgentTimer(w_param); return 0;
    case AGENT_MSG_POWERBROADCAST: agent->onPowerBroadcast(w_param); return 0;
    case AGENT_MSG_ENDSESSION: agent->onEndSession(); return 0;
    default: break;
  }
  if (message == agent->taskbarCreatedMessage)
    agent->onTaskbarCreated();
  else if (message >= MSG_APP && message < MSG_REGISTERED_FIRST)
    agent->onAgentMessage(message, w_param, l_param);
  else
    return MsgLoop::defaultProc(window, message, w_param, l_param);
  return 0;
}

UpdaterAgent::UpdaterAgent(AgentSettings &s, const AgentDeployment &d, const AgentServices &sv) :
  settings(s),
  deployment(d),
  services(sv),
  taskbarCreatedMessage(MsgLoop::registerMessage(TASKBAR_CREATED_MESSAGE_NAME)),
  checkIntervalTimer(*sv.clock),
  rescanTimer(*sv.clock),
  options(s, sv.program, sv.optionsView),
  metrics(d.statsdHost, d.statsdPort)
{
  // A set flag means the check slot is free, so the agent starts with no check in flight.
  checkTarget.checked = true;
  versionHandle.callback = this;
  menuOrder.build();
  options.onLanguageChanged = [this] { rebuildTrayMenu(); };
}

UpdaterAgent::~UpdaterAgent()
{
  // No answer may arrive after this: the launcher query's request threads
  // call back into the agent.
  quitting.set();
  OvHttp::getClient()->stopAll();
  // Destroying the window runs onAgentWindowDestroyed, which releases the session and clears the
  // pointer, so the test below does not release it twice.
  if (MsgLoop::isWindow(agentWindow))
    MsgLoop::destroyWindow(agentWindow);
  // A window that could not be made never took the session over.
  if (session)
    session->release();
  std::lock_guard<std::recursive_mutex> guard(targetLock);
  targetTable.clear();
}

bool UpdaterAgent::create()
{
  session = OvSession::create(nullptr);
  if (!session)
    return false;
  agentWindow = MsgLoop::createWindow(agent_window_proc, this);
  if (!agentWindow)
    return false;
  setAgentWindowHandle(agentWindow);
  OvHttp::getClient()->setMaxAnswerBytes(MAX_VERSION_ANSWER_BYTES);
  reloadTargets();
  MsgLoop::setTimer(agentWindow, CHECK_STEP_TIMER, CHECK_STEP_PERIOD_MS);
  MsgLoop::setTimer(agentWindow, TRAY_ICON_TIMER, TRAY_ICON_PERIOD_MS);
  armIntervalTimer();
  rescanTimer.start(RESCAN_PERIOD_MS);
  // Chooses the picture first, since addTrayIcon passes its name on. With no icon shown yet, this
  // call only stores the name and does not call setIcon.
  followTrayBackground();
  addTrayIcon();
  return true;
}

void UpdaterAgent::armIntervalTimer()
{
  // Closed before the setting is looked at, so a change to "once" leaves the timer unarmed and a
  // change of interval starts a full new period.
  checkIntervalTimer.close();
  if (settings.checkInterval == CHECK_INTERVAL_ONCE)
    return;
  const uint32_t ms = checkIntervalMs(settings.checkInterval);
  checkIntervalTimer.start(ms);
  if (ms < 3600000)
    logdbg("Set update timer at %g minutes", ms / 60000.0);
  else
    logdbg("Set update timer at %g hours", ms / 3600000.0);
}

void UpdaterAgent::addTrayIcon()
{
  std::u16string tip = ov_utf8_to_wide(agentDisplayName());
  // The limit counts UTF-16 units, hence the conversion there and back around the cut.
  if (tip.size() > TRAY_TOOLTIP_CHARS)
    tip.resize(TRAY_TOOLTIP_CHARS);
  services.tray->add(trayIconShown, ov_wide_to_utf8(tip), menu.items, menu.generation);
}

void UpdaterAgent::followTrayBackground()
{
  const TrayIndicator::Background bg = services.tray->background();
  // The test for an empty name lets the first call through even when the background equals the
  // default value; otherwise no picture would ever be chosen for it.
  if (bg == trayBackground && !trayIconShown.empty())
    return;
  trayBackground = bg;
  if (bg.source != TrayIndicator::Background::Unknown)
    logdbg("%s color [%d, %d, %d], gray %g", bg.source == TrayIndicator::Background::Panel ? "Tray" : "Theme",
      bg.red, bg.green, bg.blue, double(trayBackgroundGray(bg)));
  const char *picture = useWhiteTrayIcon(bg) ? TRAY_ICON_LIGHT : TRAY_ICON_DARK;
  if (trayIconShown == picture)
    return;
  // Read before the name is overwritten: only an icon that already had a picture is changed in
  // place, a first one is left to addTrayIcon.
  const bool shown = !trayIconShown.empty();
  trayIconShown = picture;
  if (shown)
    services.tray->setIcon(trayIconShown);
}

void UpdaterAgent::rebuildTrayMenu()
{
  TrayMenu fresh;
  {
    // Held only while the table is read. The comparison and the call into the tray below work on
    // the finished menu.
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    fresh = buildTrayMenu(targetTable, menuOrder);
  }
  // The same menu again (the rescan of unchanged targets) stays as it is:
  // replacing it would close it under the user's pointer.
  if (fresh.items == menu.items && fresh.commandFolders == menu.commandFolders)
    return;
  menu = std::move(fresh);
  // Numbered only after the comparison above, so an unchanged menu keeps its number and commands
  // chosen from it still run. The first menu shown gets 1, as 0 is the number of the empty initial
  // one.
  menu.generation = ++menuGeneration;
  services.tray->setMenu(menu.items, menu.generation);
}

void UpdaterAgent::quit()
{
  // Set before the transfers are stopped, so that an answer callback that comes in meanwhile can
  // already see that the agent is quitting. The close is posted, not carried out here, so the
  // handler that called quit() returns before the window goes.
  quitting.set();
  MsgLoop::post(agentWindow, MSG_CLOSE, 0, 0);
  OvHttp::getClient()->stopAll();
}

void UpdaterAgent::onAgentMessage(uint32_t msg, uintptr_t w_param, intptr_t l_param)
{
  switch (msg)
  {
    // The indicator shows its menu itself: no mouse messages come.
    case AGENT_MSG_TRAY: return;
    case AGENT_MSG_QUIT: return quit();
    case AGENT_MSG_OPTIONS: return openOptions();
    case AGENT_MSG_REARM_INTERVAL: return armIntervalTimer();
    case AGENT_MSG_RELOAD_TARGETS: return reloadTargets();
    case AGENT_MSG_REMOVE_TARGET:
      // The folder comes as a pointer to the sender's string, which is read here and not freed, so
      // the sender must keep it alive until the message has been handled. A null pointer is
      // ignored.
      if (l_param)
        removeTargetByFolder(*reinterpret_cast<const std::string *>(l_param));
      return;
    case AGENT_MSG_RUN_TARGET:
      if (l_param)
        runTargetOfFolder(*reinterpret_cast<const std::string *>(l_param), w_param != 0);
      return;
    case AGENT_MSG_OPEN_LOG_FOLDER: return openLogFolder();
    default: break;
  }
  // The message number is itself the command id, and w_param carries the number of the menu it was
  // chosen in. Other numbers below this bound are dropped.
  if (msg >= AGENT_MSG_FIRST_MENU_COMMAND)
    runMenuCommand(msg, uint32_t(w_param));
}

void UpdaterAgent::openOptions()
{
  TargetEntries copy;
  {
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    copy = targetTable;
  }
  // Opened with a copy, after the lock is released, so the window does not hold up threads that
  // need the table.
  options.open(copy);
}

void UpdaterAgent::runMenuCommand(uint32_t id, uint32_t generation)
{
  uint32_t order = 0, position = 0;
  decodeMenuCommand(id, order, position);
  // Also drops ids below 0x8100: the unsigned subtraction in the decoding wraps, so 0x8002 gives
  // index 67108860.
  if (order >= menuOrder.size())
    return;
  // A rebuilt menu can give the same id to another folder, since positions follow the target
  // table. Without this test a late click could start a different installation from the one that
  // was shown.
  if (generation != menu.generation)
  {
    logdbg("Menu command 0x%04X of a menu that has changed since, nothing run", id);
    return;
  }
  auto shown = menu.commandFolders.find(id);
  if (shown == menu.commandFolders.end())
  {
    std::string project;
    menuOrder.projectAt(order, project);
    logdbg("Wrong target index %d for project %s", int(position), project.c_str());
    return;
  }
  // The folder is looked up again in the current table, because the target may have gone since the
  // menu was built.
  runTargetOfFolder(shown->second.text(), false);
}

void UpdaterAgent::runTargetOfFolder(const std::string &folder_text, bool owned)
{
  const OvPath folder(folder_text);
  AgentTarget target;
  {
    std::lock_guard<std::recursive_mutex> guard(targetLock);
    const AgentTarget *found = findTarget(targetTable, folder);
    if (!found)
    {
      logdbg("No target of folder %s any more", folder.c_str());
      return;
    }
    // Copied so that the lock is free before confirmRunWhileRunning, which may ask the user and
    // start a program.
    target = *found;
  }
  confirmRunWhileRunning(folder, target, owned);
}

void UpdaterAgent::openLogFolder()
{
  // Flushed first so that the files in the folder hold the lines logged up to now.
  debug_flush_logs();
  const OvPath folder = ov_path_parent(get_log_filename());
  os_shell_execute("open", folder.c_str(), nullptr, nullptr);
}

void UpdaterAgent::onAgentTimer(uintptr_t id)
{
  if (id == TRAY_ICON_TIMER)
  {
    // Once the tray's panel told its colour, the picture stays for that tray.
    if (trayBackground.source != TrayIndicator::Background::Panel)
      followTrayBackground();
    return;
  }
  if (id != CHECK_STEP_TIMER)
    return;
  tickCount++;
  // Testing the timer also clears it, so one expiry gives one reload. The reload comes before the
  // check step, which then works on the fresh table.
  if (rescanTimer.isSignalled())
    reloadTargets();
  runCheckStep();
  if (tickCount % LOG_FLUSH_TICKS == 0)
    debug_flush_logs();
}

void UpdaterAgent::onPowerBroadcast(uintptr_t event)
{
  if (event == AGENT_POWER_SUSPEND)
    logdbg("System is going to sleep");
  else if (event == AGENT_POWER_RESUME_AUTOMATIC)
    logdbg("System wake up");
}

// Takes the same path as a quit message, so both ways of ending do the same steps.
void UpdaterAgent::onEndSession() { onAgentMessage(AGENT_MSG_QUIT, 0, 0); }

void UpdaterAgent::onTaskbarCreated()
{
  logdbg("Taskbar created, recreate tray icon");
  // A new tray: its panel is to be looked at again once it embeds the icon.
  trayBackground = TrayIndicator::Background();
  // The name in trayIconShown is kept, so the new icon starts with the last picture until the
  // refresh timer finds a reason to change it.
  addTrayIcon();
}

void UpdaterAgent::onAgentWindowDestroyed()
{
  MsgLoop::killTimer(agentWindow, CHECK_STEP_TIMER);
  MsgLoop::killTimer(agentWindow, TRAY_ICON_TIMER);
  services.tray->remove();
  options.close();
  setAgentWindowHandle(nullptr);
  if (session)
    session->release();
  // Cleared so that the destructor does not release the session again. The quit message posted
  // next ends the message loop.
  session = nullptr;
  MsgLoop::postQuit(0);
}

TargetEntries UpdaterAgent::targetsCopy()
{
  std::lock_guard<std::recursive_mutex> guard(targetLock);
  return targetTable;
}

bool UpdaterAgent::checkInFlight()
{
  std::lock_guard<std::recursive_mutex> guard(targetLock);
  return !checkTarget.checked;
}
