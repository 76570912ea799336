/*
 * Runs the agent's process from its entry to its exit code. agent_process_entry prepares number
 * format, output and logs, then agentMain takes the instance lock, loads settings and texts and
 * hands over to runAgent, which builds the window and its helpers and stays in the message loop
 * until it quits. A second instance, missing texts or a window that cannot be made ends the run
 * early with a nonzero exit code. The nested scopes set the order in which the objects are torn
 * down.
 */
#include "agent_main.h"

#include "agent_autorun.h"
#include "agent_bus.h"
#include "agent_clock.h"
#include "agent_crash.h"
#include "agent_instance.h"
#include "agent_locale.h"
#include "agent_messages.h"
#include "agent_resources.h"
#include "agent_settings.h"
#include "agent_system_events.h"
#include "agent_tray.h"
#include "options_view_gtk.h"
#include "program_start.h"
#include "updater_agent.h"

#include <gtk_loop.h>
#include <logFolder.h>
#include <ovload/ovd_obsolete.h>

#include <ioSys/kvl_dataBlock.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_http.h>
#include <ov_log.h>
#include <startup/kvl_cmdline.h>
#include <startup/kvl_startup.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace
{
const char AGENT_CA_BUNDLE_NAME[] = "ca-bundle.crt";

void agentAbortHandler(int) { KVL_FATAL("SIGABRT"); }

void logOnlineLine(const char *text) { logdbg("%s", text); }

// The certificates the version queries trust: the bundle beside the
// program when it ships one, else the system's.
void useAgentCaBundle()
{
  const OvPath bundle(ov_exe_folder(), AGENT_CA_BUNDLE_NAME);
  if (ov_file_exists(bundle))
  {
    OvHttp::getClient()->setCaBundle("*", bundle.text());
    logdbg("CA bundle %s", bundle.c_str());
  }
}

bool rdpModeRequested()
{
  const char *env = getenv("KORVEL_RDP_MODE");
  // A value that atoi reads as 0, such as "0" or plain words, does not turn the mode on.
  return has_cmdline_switch("rdp_mode") || (env && atoi(env) != 0);
}

// The agent's window, tray and Options view on the desktop, or without one.
struct AgentDesktop
{
  SystemAgentClock clock;
  SpawnProgramStarter starter{PROGRAM_START_LIMIT_MS};
  RecordedTray recorded;
  std::unique_ptr<IAgentTray> desktopTray;
  std::unique_ptr<GtkOptionsView> optionsView;
  GtkContextPollSource toolkit;

  // The result points into this object, so it must outlive the agent that uses it. Without a
  // display the recorded tray stands in and the Options view is null.
  AgentServices services()
  {
    if (gtk_display_available())
    {
      desktopTray = make_desktop_tray([] { postAgentTaskbarCreated(); });
      optionsView = std::make_unique<GtkOptionsView>();
    }
    return AgentServices{&clock, &starter, desktopTray ? desktopTray.get() : &recorded, optionsView.get(), ov_exe_path()};
  }
  // Goes by the agent window's handle, so a call while no window is set is dropped.
  static void postAgentTaskbarCreated() { postAgentMessage(MsgLoop::registerMessage(TASKBAR_CREATED_MESSAGE_NAME), 0, 0); }
};

// The agent window's life: made, looped, destroyed; the exit code.
int runAgent(AgentSettings &settings, const AgentDeployment &deployment)
{
  if (!MsgLoop::open())
  {
    logdbg("Couldn't create application window");
    return AGENT_EXIT_SETUP_FAILED;
  }
  int code = AGENT_EXIT_OK;
  {
    // This scope ends before MsgLoop::close, so the agent and the poll sources are destroyed while
    // the loop is still open.
    AgentDesktop desktop;
    const AgentServices services = desktop.services();
    // GLib's context carries the tray's and the system bus's traffic.
    MsgLoop::addPollSource(&desktop.toolkit);
    AgentSystemEvents events;
    MsgLoop::addPollSource(&events);
    events.watchSleep();
    UpdaterAgent agent(settings, deployment, services);
    if (!agent.create())
    {
      logdbg("Couldn't create application window");
      code = AGENT_EXIT_SETUP_FAILED;
    }
    else
    {
      AgentMetrics metrics(deployment.statsdHost, deployment.statsdPort);
      metrics.sendAppMetric("run");
      // Autorun is requested only when there is a target and the settings do not switch it off;
      // otherwise false is passed.
      setAutorun(agent.hasTargets() && !settings.autorunOff, services.program);
      AgentBus bus;
      bus.listen();
      runAgentMessageLoop(bus.messageId());
      bus.stop();
      metrics.sendAppMetric("exit");
    }
    // Also reached when create failed: the loop was given bare pointers, so they are taken out
    // before the objects go.
    MsgLoop::removePollSource(&events);
    MsgLoop::removePollSource(&desktop.toolkit);
  }
  MsgLoop::close();
  return code;
}
} // namespace

void setAgentDataBlockSwitches()
{
  // Must be set before the first settings file is loaded, hence the early call in agentMain.
  DataBlock::fatalOnLoadError = false;
  DataBlock::fatalOnBadValue = false;
  DataBlock::fatalOnTypeConflict = false;
  DataBlock::fatalOnMissingParam = false;
  DataBlock::fatalOnWrongType = false;
  DataBlock::allowVarTypeChange = true;
}

bool agentLoopPass(uint32_t bus_message, int wait_ms)
{
  MsgLoop::wait(nullptr, 0, wait_ms);
  MsgRecord msg;
  while (MsgLoop::peek(msg))
  {
    // Messages queued behind the quit stay unhandled; a quit addressed to a window does not end
    // the loop.
    if (msg.message == MSG_QUIT && !msg.window)
      return false;
    // A bus id of 0 means there is none, and no message is taken for the bus then.
    if (bus_message && msg.message == bus_message)
      handle_agent_bus_message(bus_message, msg.wParam);
    else
      MsgLoop::dispatch(msg);
  }
  return MsgLoop::isOpen();
}

void runAgentMessageLoop(uint32_t bus_message)
{
  while (agentLoopPass(bus_message, -1))
  {
  }
}

int agentMain(const AgentDeployment &deployment)
{
  setupCrashReporting();
  setAgentDataBlockSwitches();
  ov_log_set_sink(logOnlineLine);
  ov_log_set_newline(false);
  logdbg("Running Brannoc.Net Updater");
  int code = AGENT_EXIT_OK;
  const int instance = acquire_agent_instance_lock(agent_lock_path());
  // Any other result, such as 0 after a lock that could not be had, lets the agent run.
  if (instance == INSTANCE_ERROR_ALREADY_EXISTS || instance == INSTANCE_ERROR_ACCESS_DENIED)
  {
    logdbg("Another instance detected, error code %d", instance);
    code = AGENT_EXIT_OTHER_INSTANCE;
  }
  else
  {
    AgentSettings settings;
    loadAgentSettings(settings);
    // Comes after the instance check, so a process that found another agent running leaves these
    // files alone.
    ovd_clear_obsolete(ov_exe_folder(), nullptr);
    if (!initAgentLocale(settings.language))
    {
      logdbg("Couldn't init locale");
      code = AGENT_EXIT_SETUP_FAILED;
    }
    else
    {
      logdbg("%s %s", agentDisplayName().c_str(), AGENT_VERSION);
      useAgentCaBundle();
      code = runAgent(settings, deployment);
      remove_agent_resource_files();
    }
  }
  if (const int hanging = ov_hanging_thread_count())
    logdbg("Detected %u hanged threads", unsigned(hanging));
  shutdownCrashReporting();
  return code;
}

int agent_process_entry(int argc, char **argv, const AgentDeployment &deployment)
{
  block_session_end_signal();
  setlocale(LC_NUMERIC, "C");
  // Unbuffered, so output is not lost when the process ends through _exit.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  engine_program_entry(argc, argv);
  signal(SIGABRT, agentAbortHandler);
  setupLogFile(".jnupdater_log", "txt");
  if (has_cmdline_switch("copy_log_to_stdout"))
    debug_set_console_handle(STDOUT_FILENO);
  if (rdpModeRequested())
    logdbg("started with win32_rdp_compatible_mode=%d", 1);
  const int code = agentMain(deployment);
  debug_flush_logs();
  ov_hanging_threads_exit(code);
  return code;
}
