// Message boxes: a question to the user with a fixed set of buttons.
//
// The box is asked through the message-box answer provider of the platform
// layer; the own box (a window whose first web link the user can open) is
// tried first, the system box is the fallback. Texts are UTF-8.
#pragma once

enum
{
  GUI_MB_OK = 0,
  GUI_MB_OK_CANCEL = 1,
  GUI_MB_YES_NO = 2,
  GUI_MB_RETRY_CANCEL = 3,
  GUI_MB_ABORT_RETRY_IGNORE = 4,
  GUI_MB_YES_NO_CANCEL = 5,
  GUI_MB_CANCEL_TRY_CONTINUE = 6,
  GUI_MB_BUTTONS_MASK = 0xF,

  GUI_MB_DEF_BUTTON_2 = 0x10,
  GUI_MB_DEF_BUTTON_3 = 0x20,
  GUI_MB_DEF_BUTTON_MASK = 0xF0,

  GUI_MB_ICON_ERROR = 0x100,
  GUI_MB_ICON_WARNING = 0x200,
  GUI_MB_ICON_QUESTION = 0x300,
  GUI_MB_ICON_INFORMATION = 0x400,
  GUI_MB_ICON_MASK = 0xF00,

  GUI_MB_TOPMOST = 0x1000,
  GUI_MB_FOREGROUND = 0x2000,
  GUI_MB_NATIVE_DLG = 0x4000, // the system box only
};

// Results: the 1-based position of the pressed button in its set.
enum
{
  GUI_MB_FAIL = -1,
  GUI_MB_CLOSE = 0,
  GUI_MB_BUTTON_1 = 1,
  GUI_MB_BUTTON_2 = 2,
  GUI_MB_BUTTON_3 = 3,
};

// Asks the user; the own box first unless GUI_MB_NATIVE_DLG. -1 when the text
// or caption is null or no box could be shown. Any thread.
int os_message_box(const char *text, const char *caption, int flags);
// The own box alone: -1 when it cannot be shown, 0 when closed without a
// button.
int gui_message_box(const char *text, const char *caption, int flags);
// The fatal message-box hook: the text and the first lines of the call stack
// in a system error box. Nothing in quiet mode.
void show_fatal_message_box(const char *title, const char *text, const char *call_stack);
// The text show_fatal_message_box puts in the box (at most 8191 bytes): the
// call stack up to its 21st line break, or up to the first line break at or
// beyond its 4096th character, then "\n..." when it was cut.
int format_fatal_message_box_text(char *buf, int size, const char *text, const char *call_stack);
// The "-quiet" switch: no fatal box is shown.
void set_message_box_quiet(bool quiet);
bool is_message_box_quiet();
// Opens the first link of a box text (<a href="...">), when it is an http or
// https address; false otherwise.
bool open_message_box_link(const char *box_text);
