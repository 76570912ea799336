// Who answers the engine's message boxes.
//
// A box is a question handed to the answer provider. The desktop provider
// (in force from the start) shows a box as an X window through "xmessage"
// when a display is there (the own box with an "Open link" button when the
// text has a web link), and asks a system box on the terminal when there is
// no window but standard input and standard error are a terminal; with
// neither it answers as the headless provider: no own window (the engine
// falls back to the system box), and for a system box the word that nobody
// could be asked, which ask_message_box turns into the default button. Tests
// install a provider that records the question and answers as scripted.
#pragma once

#include <string>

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
  MESSAGE_BOX_FAILED = -1,    // no box could be shown
  MESSAGE_BOX_CLOSED = 0,     // the own window closed without a button
  MESSAGE_BOX_OPEN_LINK = -2, // the user asked for the text's first link; the box is asked again after
  MESSAGE_BOX_UNASKED = -3,   // a provider's word: nobody could be asked (no window, no terminal)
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
  // Texts shown on the buttons in place of their own names (null: the names).
  const char *const *labels = nullptr;
};

// Returns the pressed button as int(MessageBoxButton), MESSAGE_BOX_CLOSED,
// MESSAGE_BOX_OPEN_LINK, MESSAGE_BOX_UNASKED or MESSAGE_BOX_FAILED. May be
// called from any thread; a box is modal for the calling thread only.
using MessageBoxAnswerFn = int (*)(const MessageBoxQuestion &q);

// Installs the provider; null installs the headless one.
void set_message_box_answer_provider(MessageBoxAnswerFn fn);
// The provider's answer, where nobody could be asked the default button;
// `asked` (may be null) tells whether someone answered, so that a default
// taken for want of anyone is not logged as the user's choice.
int ask_message_box(const MessageBoxQuestion &q, bool *asked = nullptr);
// The index of the box's default button: its `defaultButton`, else the first.
int message_box_default_index(const MessageBoxQuestion &q);
int headless_message_box_answer(const MessageBoxQuestion &q);
int desktop_message_box_answer(const MessageBoxQuestion &q);

// The pieces of the desktop provider.
// The window program ("xmessage"; tests record with their own; an empty
// path shows no window, for a program run without any). It gets
// "-center -title <caption> -buttons <label>:<code>,... -default <label>
// -file -" and the text on its standard input; it exits with the code of the
// pressed button (100 + the button, 120 for "Open link"), 0 when the window
// was closed and anything else when it failed.
void set_message_box_window_program(const char *path);
int window_message_box_answer(const MessageBoxQuestion &q);
// The box as a prompt on a terminal: the caption, the text and the numbered
// buttons written to `out_fd`, the choice read as a line from `in_fd`: a
// button's number, its name or the first letter of its name when no other
// button's begins with it (in either case: "y" and "no" answer a Yes-No box);
// an empty line or the end of input takes the default button, anything else
// is asked again (three times, then the default).
int terminal_message_box_answer(const MessageBoxQuestion &q, int in_fd, int out_fd);
// The box text as shown without link markup: <a href="url">label</a> becomes
// "label (url)".
std::string message_box_plain_text(const char *text);
// The address of the first link of a box text (<a href="...">), or "".
std::string message_box_first_link(const char *text);
bool is_web_address(const std::string &address); // http or https
