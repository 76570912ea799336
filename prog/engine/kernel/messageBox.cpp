// Message boxes over the platform's answer provider.
//
// The button sets are one table; the provider answers with a button and the
// engine turns it into the button's position in its set, so both the own box
// and the system box give the same result for the same button.
#include <util/kvl_messageBox.h>
#include <osApiWrappers/kvl_shellExecute.h>
#include <util/kvl_log.h>
#include <util/kvl_safeArg.h>

#include <message_box_provider.h>

#include <atomic>
#include <string.h>
#include <string>

namespace
{
using B = MessageBoxButton;
struct ButtonSet
{
  int count;
  MessageBoxButton buttons[3];
};
constexpr ButtonSet BUTTON_SETS[] = {
  {1, {B::Ok}},
  {2, {B::Ok, B::Cancel}},
  {2, {B::Yes, B::No}},
  {2, {B::Retry, B::Cancel}},
  {3, {B::Abort, B::Retry, B::Ignore}},
  {3, {B::Yes, B::No, B::Cancel}},
  {3, {B::Cancel, B::Try, B::Continue}},
};
constexpr int BUTTON_SET_COUNT = int(sizeof(BUTTON_SETS) / sizeof(BUTTON_SETS[0]));

// The limits of the texts a box shows, in UTF-16 units on the original
// platform; kept as byte limits here.
constexpr size_t CAPTION_LIMIT = 256;
constexpr size_t TEXT_LIMIT = 2048;
constexpr int FATAL_BOX_SIZE = 8192;
constexpr int FATAL_STACK_LINES = 21;
constexpr int FATAL_STACK_CHARS = 4096;

std::atomic<bool> quiet_mode{false};

int default_index(int flags, int count)
{
  int idx = (flags & GUI_MB_DEF_BUTTON_MASK) == GUI_MB_DEF_BUTTON_2 ? 1 : (flags & GUI_MB_DEF_BUTTON_MASK) == GUI_MB_DEF_BUTTON_3 ? 2 : 0;
  return idx < count ? idx : 0;
}

// Asks the provider; the position of the answered button in the set, 0 for a
// closed own box, -1 otherwise.
int ask(const std::string &text, const std::string &caption, int flags, bool own_window)
{
  int set = flags & GUI_MB_BUTTONS_MASK;
  if (set >= BUTTON_SET_COUNT)
    return GUI_MB_FAIL;
  const ButtonSet &bs = BUTTON_SETS[set];
  MessageBoxQuestion q{text.c_str(), caption.c_str(), bs.buttons, bs.count, default_index(flags, bs.count),
    flags & GUI_MB_ICON_MASK, own_window, (flags & GUI_MB_TOPMOST) != 0, (flags & GUI_MB_FOREGROUND) != 0};
  int answer;
  while ((answer = ask_message_box(q)) == MESSAGE_BOX_OPEN_LINK)
    open_message_box_link(text.c_str()); // the box stays, as a window with a link does
  if (answer == MESSAGE_BOX_CLOSED)
    return own_window ? GUI_MB_CLOSE : GUI_MB_FAIL;
  for (int i = 0; i < bs.count; i++)
    if (answer == int(bs.buttons[i]))
      return i + 1;
  return GUI_MB_FAIL;
}

std::string cut(const char *s, size_t limit)
{
  size_t n = strnlen(s, limit);
  return std::string(s, n);
}
} // namespace

int gui_message_box(const char *text, const char *caption, int flags)
{
  if (!text || !caption)
    return GUI_MB_FAIL;
  int result = ask(cut(text, TEXT_LIMIT), cut(caption, CAPTION_LIMIT), flags, true);
  if (result != GUI_MB_FAIL)
    logdbg("%s return %d", "messageBoxHyperlinks", result);
  return result;
}

int os_message_box(const char *text, const char *caption, int flags)
{
  logdbg("%s(%s, %s, %d)", "os_message_box", text, caption, flags);
  if (!text || !caption)
  {
    logdbg("%s no text or caption", "os_message_box");
    return GUI_MB_FAIL;
  }
  if (!(flags & GUI_MB_NATIVE_DLG))
  {
    int r = gui_message_box(text, caption, flags);
    if (r != GUI_MB_FAIL)
      return r;
  }
  return ask(cut(text, TEXT_LIMIT), cut(caption, CAPTION_LIMIT), flags, false);
}

int format_fatal_message_box_text(char *buf, int size, const char *text, const char *call_stack)
{
  if (!call_stack || !*call_stack)
    return kvl_snprintf(buf, size, "%s", text ? text : "");
  int shown = 0, breaks = 0;
  const int len = int(strlen(call_stack));
  for (; shown < len; shown++)
    if (call_stack[shown] == '\n' && (++breaks == FATAL_STACK_LINES || shown >= FATAL_STACK_CHARS))
      break;
  bool cutShort = strspn(call_stack + shown, "\n") < size_t(len - shown);
  return kvl_snprintf(buf, size, "%s\n%.*s%s", text ? text : "", shown, call_stack, cutShort ? "\n..." : "");
}

void show_fatal_message_box(const char *title, const char *text, const char *call_stack)
{
  if (quiet_mode.load())
    return;
  // Static: the fatal path may run when the heap is no longer usable.
  static char message[FATAL_BOX_SIZE];
  format_fatal_message_box_text(message, sizeof(message), text, call_stack);
  static const MessageBoxButton ok[] = {MessageBoxButton::Ok};
  MessageBoxQuestion q{message, title ? title : "", ok, 1, 0, GUI_MB_ICON_ERROR, false, false, true};
  ask_message_box(q);
}

void set_message_box_quiet(bool quiet) { quiet_mode.store(quiet); }
bool is_message_box_quiet() { return quiet_mode.load(); }

bool open_message_box_link(const char *box_text)
{
  std::string url = message_box_first_link(box_text);
  if (url.empty())
    return false;
  if (!is_web_address(url))
  {
    logwarn("message box link <%s> is not an http or https address, not opened", url.c_str());
    return false;
  }
  return os_shell_execute("open", url.c_str(), nullptr, nullptr, false, false);
}
