#include "message_box_provider.h"

#include <atomic>

namespace
{
std::atomic<MessageBoxAnswerFn> provider{desktop_message_box_answer};
}

int headless_message_box_answer(const MessageBoxQuestion &q)
{
  if (q.ownWindow || q.buttonCount <= 0)
    return MESSAGE_BOX_FAILED;
  int idx = (q.defaultButton >= 0 && q.defaultButton < q.buttonCount) ? q.defaultButton : 0;
  return int(q.buttons[idx]);
}

void set_message_box_answer_provider(MessageBoxAnswerFn fn) { provider.store(fn ? fn : headless_message_box_answer); }
int ask_message_box(const MessageBoxQuestion &q) { return provider.load()(q); }
