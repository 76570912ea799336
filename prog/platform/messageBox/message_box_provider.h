// Who answers the engine's message boxes.
//
// This system has no window of its own: a box is a question handed to the
// answer provider. The headless provider (the default) has no own window
// (it refuses those, so the engine falls back to the system box) and answers
// a system box with its default button. Tests install a provider that
// records the question and answers as scripted.
#pragma once

enum class MessageBoxButton
{
  Ok = 1,
  Cancel,
  Yes,
  No,
  Retry,
  Abort,
  Ignore,
  Try,
  Continue,
};

// Answers other than a button.
enum
{
  MESSAGE_BOX_FAILED = -1, // no box could be shown
  MESSAGE_BOX_CLOSED = 0,  // the own window closed without a button
};

struct MessageBoxQuestion
{
  const char *text;    // UTF-8, may hold links in the own window
  const char *caption; // UTF-8
  const MessageBoxButton *buttons;
  int buttonCount;
  int defaultButton; // index into buttons
  int icon;          // the icon bits of the flags (0x100 error ... 0x400 information)
  bool ownWindow;    // the engine's own box with links, else the system box
  bool topmost, foreground;
};

// Returns the pressed button as int(MessageBoxButton), MESSAGE_BOX_CLOSED or
// MESSAGE_BOX_FAILED. May be called from any thread; a box is modal for the
// calling thread only.
using MessageBoxAnswerFn = int (*)(const MessageBoxQuestion &q);

// Installs the provider; null restores the headless one.
void set_message_box_answer_provider(MessageBoxAnswerFn fn);
int ask_message_box(const MessageBoxQuestion &q);
int headless_message_box_answer(const MessageBoxQuestion &q);
