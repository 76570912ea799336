/*
 * Runs blocking work on a detached thread while the main thread keeps dispatching, and signals its
 * end through an event descriptor the loop waits on.
 */
#include "agent_modal.h"

#include <msg_loop.h>
#include <util/kvl_messageBox.h>

#include <memory>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace
{
// Shared by the waiting thread and the worker, so either may leave first.
struct ModalWork
{
  int doneFd = eventfd(0, EFD_CLOEXEC);
  ~ModalWork()
  {
    if (doneFd >= 0)
      close(doneFd);
  }
};
} // namespace

bool run_while_dispatching(std::function<void()> work)
{
  auto state = std::make_shared<ModalWork>();
  // Off the loop thread, or without a descriptor, the work simply runs in place.
  if (state->doneFd < 0 || !MsgLoop::isLoopThread())
  {
    work();
    return true;
  }
  std::thread([state, work = std::move(work)] {
    work();
    const uint64_t one = 1;
    (void)!write(state->doneFd, &one, sizeof(one));
  }).detach();
  return MsgLoop::modalWait(state->doneFd, -1);
}

int ask_agent_box(const std::string &text, const std::string &caption, int flags)
{
  // Shared, because the box may still write its answer after this call has returned.
  auto answer = std::make_shared<int>(GUI_MB_CLOSE);
  if (!run_while_dispatching([answer, text, caption, flags] { *answer = os_message_box(text.c_str(), caption.c_str(), flags); }))
    return GUI_MB_CLOSE;
  return *answer;
}
