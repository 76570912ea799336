// One record keeps what g_main_context_query answered between the prepare
// and the dispatch of a pass: the context's own descriptors may outnumber
// the entries the caller has room for.
#include "gtk_loop.h"

#include <gtk/gtk.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace
{
struct ContextPoll
{
  std::vector<GPollFD> fds;
  gint queried = 0, priority = 0;
  bool acquired = false;
};

ContextPoll &context_poll()
{
  static ContextPoll p;
  return p;
}
} // namespace

bool gtk_display_available()
{
  // GTK would set every category from the environment: without LANG the
  // character type falls back to ASCII, which file names outside ASCII do
  // not survive, and a user's LANG would change how numbers are written.
  // The program's entry has chosen its locale already.
  static const bool ok = getenv("DISPLAY") && (gtk_disable_setlocale(), gtk_init_check(nullptr, nullptr));
  return ok;
}

int gtk_context_poll_prepare(pollfd *fds, int max, int &timeout_ms)
{
  ContextPoll &p = context_poll();
  GMainContext *ctx = g_main_context_default();
  if (!g_main_context_acquire(ctx))
    return 0;
  p.acquired = true;
  g_main_context_prepare(ctx, &p.priority);
  gint timeout = -1;
  p.fds.resize(std::max<size_t>(p.fds.size(), 16));
  while ((p.queried = g_main_context_query(ctx, p.priority, &timeout, p.fds.data(), gint(p.fds.size()))) > gint(p.fds.size()))
    p.fds.resize(size_t(p.queried));
  // What does not fit is checked as not ready and polled on a later pass.
  const int count = std::min(int(p.queried), max);
  for (int i = 0; i < count; i++)
    fds[i] = {p.fds[size_t(i)].fd, short(p.fds[size_t(i)].events), 0};
  if (timeout >= 0 && (timeout_ms < 0 || timeout < timeout_ms))
    timeout_ms = timeout;
  return count;
}

void gtk_context_poll_dispatch(const pollfd *fds, int count)
{
  ContextPoll &p = context_poll();
  if (!p.acquired)
    return;
  p.acquired = false;
  for (int i = 0; i < p.queried; i++)
    p.fds[size_t(i)].revents = i < count ? gushort(fds[i].revents) : 0;
  GMainContext *ctx = g_main_context_default();
  // A source dispatched here may run a nested prepare and dispatch pair.
  if (g_main_context_check(ctx, p.priority, p.fds.data(), p.queried))
    g_main_context_dispatch(ctx);
  g_main_context_release(ctx);
}
