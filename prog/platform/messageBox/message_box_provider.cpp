/*
 * Passes a question to the one provider installed for the process, kept in an atomic so that
 * threads can swap and call it without a lock, and turns its "unasked" word into the default
 * button.
 */
#include "message_box_provider.h"

#include <atomic>

namespace
{
std::atomic<MessageBoxAnswerFn> provider{desktop_message_box_answer};
}

int message_box_default_index(const MessageBoxQuestion &q)
{
  // An index out of range gives 0 even for an empty box, so buttonCount must be checked before
  // indexing.
  return q.defaultButton >= 0 && q.defaultButton < q.buttonCount ? q.defaultButton : 0;
}

int headless_message_box_answer(const MessageBoxQuestion &q)
{
  return q.ownWindow || q.buttonCount <= 0 ? MESSAGE_BOX_FAILED : MESSAGE_BOX_UNASKED;
}

void set_message_box_answer_provider(MessageBoxAnswerFn fn) { provider.store(fn ? fn : headless_message_box_answer); }

int ask_message_box(const MessageBoxQuestion &q, bool *asked)
{
  const int answer = provider.load()(q);
  if (asked)
    *asked = answer != MESSAGE_BOX_UNASKED;
  if (answer != MESSAGE_BOX_UNASKED)
    return answer;
  if (q.buttonCount <= 0)
    return MESSAGE_BOX_FAILED;
  return int(q.buttons[message_box_default_index(q)]);
}
