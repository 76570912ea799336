// The desktop provider: an X window through xmessage when there is a display,
// else a terminal prompt for the system box, else the headless answer.
//
// xmessage was chosen because it ships with the X utilities everywhere X
// runs, needs no toolkit in this program, takes its text on standard input
// (so no text is ever parsed as an option) and reports the pressed button
// by its exit code, which maps one to one onto the engine's buttons.
#include "message_box_provider.h"

#include <osApiWrappers/kvl_fdWrite.h>
#include <osApiWrappers/kvl_shellExecute.h>
#include <osApiWrappers/kvl_spawn.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int BUTTON_CODE_BASE = 100;
constexpr int OPEN_LINK_CODE = 120;
constexpr int TERMINAL_TRIES = 3;

std::mutex program_mutex;
std::string window_program = "xmessage";

const char *button_label(MessageBoxButton b)
{
  static const char *const labels[] = {"", "OK", "Cancel", "Yes", "No", "Retry", "Abort", "Ignore", "Try", "Continue"};
  int i = int(b);
  return i >= 1 && i <= 9 ? labels[i] : "?";
}

const char *shown_label(const MessageBoxQuestion &q, int i)
{
  return q.labels && q.labels[i] ? q.labels[i] : button_label(q.buttons[i]);
}

// The index of the button a typed line names, or -1: its number, its name,
// or the first letter of its name when no other name of the box begins with it.
int typed_button(const MessageBoxQuestion &q, std::string line)
{
  line.erase(0, line.find_first_not_of(" \t"));
  line.erase(line.find_last_not_of(" \t") + 1);
  if (line.size() == 1 && line[0] >= '1' && line[0] < char('1' + q.buttonCount))
    return line[0] - '1';
  int byLetter = -1, letterNames = 0;
  for (int i = 0; i < q.buttonCount; i++)
  {
    const char *name = shown_label(q, i);
    if (strcasecmp(line.c_str(), name) == 0)
      return i;
    if (line.size() == 1 && tolower((unsigned char)name[0]) == tolower((unsigned char)line[0]))
    {
      byLetter = i;
      letterNames++;
    }
  }
  return letterNames == 1 ? byLetter : -1;
}

// A system box closed by its frame answers Cancel where it has that button.
int closed_system_box_answer(const MessageBoxQuestion &q)
{
  for (int i = 0; i < q.buttonCount; i++)
    if (q.buttons[i] == MessageBoxButton::Cancel)
      return int(MessageBoxButton::Cancel);
  return int(q.buttons[message_box_default_index(q)]);
}

bool has_display()
{
  const char *x = getenv("DISPLAY");
  return x && *x;
}

// Runs the program with `input` on its standard input; its exit code, or -1
// when it could not run or did not exit normally.
int run_with_input(const std::vector<std::string> &args, const std::string &input)
{
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0)
    return -1;
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup;
  setup.streams[STDIN_FILENO] = pipefd[0];
  pid_t pid;
  const int err = os_spawn(pid, argv.data(), setup);
  close(pipefd[0]);
  if (err != 0)
  {
    close(pipefd[1]);
    return -1;
  }
  for (size_t off = 0; off < input.size();)
  {
    ssize_t n = write(pipefd[1], input.data() + off, input.size() - off);
    if (n <= 0 && errno != EINTR)
      break;
    off += n > 0 ? size_t(n) : 0;
  }
  close(pipefd[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One line from the terminal; false at the end of input.
bool read_line(int fd, std::string &line)
{
  line.clear();
  for (char c;;)
  {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return !line.empty();
    if (c == '\n')
      return true;
    if (c != '\r')
      line += c;
  }
}
} // namespace

std::string message_box_first_link(const char *text)
{
  const char *a = text ? strstr(text, "href=\"") : nullptr;
  if (!a)
    return std::string();
  a += 6;
  const char *end = strchr(a, '"');
  return end ? std::string(a, size_t(end - a)) : std::string();
}

bool is_web_address(const std::string &address)
{
  return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

std::string message_box_plain_text(const char *text)
{
  std::string out;
  for (const char *p = text ? text : ""; *p;)
  {
    const char *open = strstr(p, "<a ");
    const char *href = open ? strstr(open, "href=\"") : nullptr;
    const char *hrefEnd = href ? strchr(href + 6, '"') : nullptr;
    const char *tagEnd = hrefEnd ? strchr(hrefEnd, '>') : nullptr;
    const char *close = tagEnd ? strstr(tagEnd, "</a>") : nullptr;
    if (!close)
    {
      out += p;
      break;
    }
    out.append(p, size_t(open - p));
    out.append(tagEnd + 1, size_t(close - tagEnd - 1));
    out += " (";
    out.append(href + 6, size_t(hrefEnd - href - 6));
    out += ")";
    p = close + 4;
  }
  return out;
}

void set_message_box_window_program(const char *path)
{
  std::lock_guard<std::mutex> g(program_mutex);
  window_program = path ? path : "xmessage";
}

int window_message_box_answer(const MessageBoxQuestion &q)
{
  if (!has_display() || q.buttonCount <= 0)
    return MESSAGE_BOX_FAILED;
  std::string program;
  {
    std::lock_guard<std::mutex> g(program_mutex);
    program = window_program.empty() ? std::string() : find_program(window_program);
  }
  if (program.empty())
    return MESSAGE_BOX_FAILED;
  std::string buttons;
  for (int i = 0; i < q.buttonCount; i++)
    buttons += std::string(i ? "," : "") + shown_label(q, i) + ":" + std::to_string(BUTTON_CODE_BASE + int(q.buttons[i]));
  // A system box shows its text as it stands, as the system's box does.
  const bool link = q.ownWindow && is_web_address(message_box_first_link(q.text));
  if (link)
    buttons += ",Open link:" + std::to_string(OPEN_LINK_CODE);
  std::vector<std::string> args = {program, "-center", "-title", q.caption ? q.caption : "", "-buttons", buttons,
    "-default", shown_label(q, message_box_default_index(q)), "-file", "-"};
  int code = run_with_input(args, message_box_plain_text(q.text) + "\n");
  if (code == 0)
    return MESSAGE_BOX_CLOSED;
  if (link && code == OPEN_LINK_CODE)
    return MESSAGE_BOX_OPEN_LINK;
  for (int i = 0; i < q.buttonCount; i++)
    if (code == BUTTON_CODE_BASE + int(q.buttons[i]))
      return int(q.buttons[i]);
  return MESSAGE_BOX_FAILED;
}

int terminal_message_box_answer(const MessageBoxQuestion &q, int in_fd, int out_fd)
{
  if (q.buttonCount <= 0)
    return MESSAGE_BOX_FAILED;
  const int def = message_box_default_index(q);
  std::string prompt = std::string("\n") + (q.caption ? q.caption : "") + "\n\n" + message_box_plain_text(q.text) + "\n\n";
  for (int i = 0; i < q.buttonCount; i++)
    prompt += std::string(i ? "  " : "") + "[" + std::to_string(i + 1) + "] " + shown_label(q, i);
  prompt += "\nChoice (Enter: " + std::string(shown_label(q, def)) + "): ";
  for (int attempt = 0; attempt < TERMINAL_TRIES; attempt++)
  {
    const std::string shown = attempt ? "Choice: " : prompt;
    if (!write_all(out_fd, shown.data(), shown.size()))
      return MESSAGE_BOX_FAILED;
    std::string line;
    if (!read_line(in_fd, line) || line.empty())
      return int(q.buttons[def]);
    const int typed = typed_button(q, line);
    if (typed >= 0)
      return int(q.buttons[typed]);
  }
  return int(q.buttons[def]);
}

int desktop_message_box_answer(const MessageBoxQuestion &q)
{
  const int shown = window_message_box_answer(q);
  if (q.ownWindow)
    return shown;
  if (shown == MESSAGE_BOX_CLOSED)
    return closed_system_box_answer(q);
  if (shown != MESSAGE_BOX_FAILED)
    return shown;
  if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO))
    return terminal_message_box_answer(q, STDIN_FILENO, STDERR_FILENO);
  return headless_message_box_answer(q);
}
