/*
 * Turns two outside events into messages posted to the agent window, where they are acted on.
 * SIGTERM is blocked for normal delivery and read from a descriptor that the message loop polls
 * through prepare and dispatch. Sleep and wake-up come as a D-Bus signal once watchSleep has
 * subscribed. The signal has to be blocked before other threads start, or one of them could still
 * take it.
 */
#include "agent_system_events.h"

#include "agent_messages.h"

#include <util/kvl_log.h>

#include <gio/gio.h>

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
void on_prepare_for_sleep(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
  GVariant *parameters, gpointer)
{
  // logind sends true just before the system sleeps and false after it has woken.
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  postAgentMessage(AGENT_MSG_POWERBROADCAST, sleeping ? AGENT_POWER_SUSPEND : AGENT_POWER_RESUME_AUTOMATIC, 0);
}
} // namespace

void block_session_end_signal()
{
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

AgentSystemEvents::AgentSystemEvents()
{
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // The descriptor does not block the signal itself; block_session_end_signal does that.
  // Non-blocking mode lets the read loop in dispatch end, and close-on-exec keeps the descriptor
  // out of the programs the agent starts.
  signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd < 0)
    logdbg("Couldn't take SIGTERM on a descriptor, error %d", errno);
}

AgentSystemEvents::~AgentSystemEvents()
{
  // Before the close below, so that the loop never polls a closed descriptor.
  MsgLoop::removePollSource(this);
  if (bus)
  {
    // The subscription belongs to the connection, so it ends before the reference is given up.
    g_dbus_connection_signal_unsubscribe(static_cast<GDBusConnection *>(bus), subscription);
    g_object_unref(bus);
  }
  if (signalFd >= 0)
    close(signalFd);
}

int AgentSystemEvents::prepare(pollfd *fds, int max, int &)
{
  // Without a descriptor or a free slot nothing is polled; the timeout is left as it is in either
  // case.
  if (signalFd < 0 || max < 1)
    return 0;
  fds[0] = {signalFd, POLLIN, 0};
  return 1;
}

void AgentSystemEvents::dispatch(const pollfd *fds, int count)
{
  if (count < 1 || !(fds[0].revents & POLLIN))
    return;
  signalfd_siginfo info;
  // Reads until nothing is pending, when read returns -1 and ends the loop.
  while (read(signalFd, &info, sizeof(info)) == ssize_t(sizeof(info)))
  {
    logdbg("Session end signal %d from process %u", int(info.ssi_signo), unsigned(info.ssi_pid));
    postAgentMessage(AGENT_MSG_ENDSESSION, 1, 0);
  }
}

bool AgentSystemEvents::watchSleep()
{
  GError *error = nullptr;
  // Gives a reference to the shared system bus connection, which the destructor releases.
  GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!connection)
  {
    logdbg("No system bus, sleep and wake-up go unnoticed: %s", error ? error->message : "");
    if (error)
      g_error_free(error);
    return false;
  }
  bus = connection;
  subscription = g_dbus_connection_signal_subscribe(connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
    "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, nullptr, nullptr);
  return true;
}
