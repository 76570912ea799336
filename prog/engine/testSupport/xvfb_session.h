// A private X server for view tests, and the tools that look at it.
#pragma once

#include <testChild.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

// Reads one line from the descriptor within the time limit.
inline std::string read_line(int fd, int timeoutMs)
{
  std::string line;
  char c;
  while (true)
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || read(fd, &c, 1) != 1 || c == '\n')
      return line;
    line += c;
  }
}

// Xvfb on a display number it picks itself; stopped with the object, and
// dies with the test program (testChild.h). It does not reset when its last
// client leaves: a test that starts one program after another would
// otherwise meet a server that refuses connections while it resets.
struct Xvfb
{
  pid_t pid = -1;
  std::string display;
  // `screen` is WIDTHxHEIGHTxDEPTH; `dpi` (when given) sets the size in
  // millimetres the server reports.
  bool start(const char *screen = "640x480x24", const char *dpi = nullptr)
  {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
      "-nolisten", "tcp", "-noreset"};
    if (dpi)
      argv.insert(argv.end(), {"-dpi", dpi});
    KvChildOptions options;
    options.keep = {fds[1]};
    options.out = KV_CHILD_NULL;
    pid = kv_start_child(argv, options);
    close(fds[1]);
    if (pid > 0)
      display = std::string(":").append(read_line(fds[0], 10000));
    close(fds[0]);
    return pid > 0 && display.size() > 1;
  }
  ~Xvfb() { kv_stop_child(pid); }
};

// A program on the display, started by the test and ended with the object
// (it dies with the test program too, testChild.h); `ready` is the line it
// prints once it serves.
struct DisplayProgram
{
  pid_t pid = -1;
  bool start(const std::string &display, const std::vector<std::string> &args, const char *ready = nullptr,
    const std::vector<std::string> &more_environment = {})
  {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    std::vector<std::string> env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    env.insert(env.end(), more_environment.begin(), more_environment.end());
    KvChildOptions options;
    options.out = fds[1];
    options.err = KV_CHILD_NULL;
    options.environment = &env;
    pid = kv_start_child(args, options);
    close(fds[1]);
    // A WebKit program starts processes of its own first: on a loaded
    // machine that takes many seconds.
    const bool ok = pid > 0 && (!ready || read_line(fds[0], 30000) == ready);
    close(fds[0]);
    return ok;
  }
  ~DisplayProgram() { kv_stop_child(pid); }
};

inline bool xvfb_tools_present() { return system("command -v Xvfb xdotool import convert >/dev/null 2>&1") == 0; }

// Runs the command with DISPLAY set; its exit status.
inline int run_on_display(const std::string &display, const std::string &cmd)
{
  std::string full("DISPLAY=");
  full.append(display).append(" ").append(cmd).append(" >/dev/null 2>&1");
  return system(full.c_str());
}

// What a command prints, with DISPLAY set.
inline std::string output_on_display(const std::string &display, const std::string &cmd)
{
  std::string out, full("DISPLAY=");
  full.append(display).append(" ").append(cmd).append(" 2>/dev/null");
  if (FILE *p = popen(full.c_str(), "r"))
  {
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
      out += buf;
    pclose(p);
  }
  return out;
}

// The position and size of the mapped window of that name, as
// "X,Y WIDTHxHEIGHT"; empty when there is none. Windows of icon size (a
// tray icon named like its program) do not count.
inline std::string window_geometry(const std::string &display, const std::string &name)
{
  const std::string ids = output_on_display(display, "xdotool search --onlyvisible --name '^" + name + "$'");
  for (size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1)
  {
    const std::string shell = output_on_display(display, "xdotool getwindowgeometry --shell " + ids.substr(at, end - at));
    int x = 0, y = 0, w = 0, h = 0;
    const char *p = shell.c_str();
    for (const char *line = p; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : nullptr)
    {
      sscanf(line, "X=%d", &x);
      sscanf(line, "Y=%d", &y);
      sscanf(line, "WIDTH=%d", &w);
      sscanf(line, "HEIGHT=%d", &h);
    }
    if (w > 64 && h > 64)
      return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
  }
  return std::string();
}

// The id of that window, as xdotool writes it; empty when none is mapped.
inline std::string window_id(const std::string &display, const std::string &name)
{
  const std::string ids = output_on_display(display, "xdotool search --onlyvisible --name '^" + name + "$'");
  return ids.substr(0, ids.find('\n'));
}

// The colour of one pixel of a picture, as imagemagick writes it ("srgb(200,0,0)").
inline std::string pixel_of(const std::string &picture, int x, int y)
{
  std::string probe("convert ");
  probe.append(picture).append(" -format '%[pixel:p{").append(std::to_string(x)).append(",").append(std::to_string(y)).append("}]' info:");
  char px[64] = {};
  if (FILE *p = popen(probe.c_str(), "r"))
  {
    (void)!fgets(px, sizeof(px), p);
    pclose(p);
  }
  return px;
}

// Where the colour ("#E8641E", upper case) first shows inside the area of
// the picture; false when it does not.
inline bool find_colour(const std::string &picture, int x, int y, int w, int h, const std::string &colour, int &fx, int &fy)
{
  char crop[96];
  snprintf(crop, sizeof(crop), " -crop %dx%d+%d+%d +repage txt:- | grep -m1 '%s'", w, h, x, y, colour.c_str());
  char line[256] = {};
  if (FILE *p = popen(("convert " + picture + crop).c_str(), "r"))
  {
    (void)!fgets(line, sizeof(line), p);
    pclose(p);
  }
  if (sscanf(line, "%d,%d:", &fx, &fy) != 2)
    return false;
  fx += x;
  fy += y;
  return true;
}

// A picture of the whole screen, taken once the view has painted its last
// change, in the test's temporary folder; removed with the object.
struct ScreenShot
{
  std::string path;
  explicit ScreenShot(const char *name)
    : path(testing::TempDir().append(name).append("_").append(std::to_string(getpid())).append(".png"))
  {
  }
  ScreenShot(const ScreenShot &) = delete;
  ScreenShot &operator=(const ScreenShot &) = delete;
  ~ScreenShot() { unlink(path.c_str()); }
  // The view paints within a second of a change.
  bool take(const std::string &display)
  {
    usleep(1000000);
    return run_on_display(display, "import -window root " + path) == 0;
  }
  std::string pixel(int x, int y) const { return pixel_of(path, x, y); }
};

// Ends the running test in the thread sanitizer's tree when a ReportingChild
// of it starts threads: GTK's and WebKit's for a view, Pango's for its
// fonts. The child is a fork of a program that has threads already (the
// child maker's at least, once an Xvfb runs, and what earlier tests left),
// and the sanitizer ends a process that starts threads after such a fork.
// The launcher and the agent show their views under it as programs of
// their own.
#ifdef KV_TSAN
#define KV_SKIP_THREADS_IN_FORKED_CHILD_UNDER_TSAN()                                                          \
  GTEST_SKIP() << "the child starts threads in a fork of a threaded program: the thread sanitizer does not " \
                  "support that"
#else
#define KV_SKIP_THREADS_IN_FORKED_CHILD_UNDER_TSAN() (void)0
#endif

// A forked child that tells the test how far it got, one line a step,
// through a pipe. The child runs `body` with the pipe's write end and ends
// with _exit; when the object goes, a child not waited for is ended with
// SIGTERM.
struct ReportingChild
{
  pid_t pid = -1;
  int report = -1;
  ReportingChild() = default;
  ReportingChild(const ReportingChild &) = delete;
  ReportingChild &operator=(const ReportingChild &) = delete;
  template <typename Body>
  bool start(Body body)
  {
    int fds[2];
    if (pipe(fds) != 0)
      return false;
    pid = fork();
    if (pid == 0)
    {
      close(fds[0]);
      body(fds[1]);
      _exit(0);
    }
    close(fds[1]);
    report = fds[0];
    return pid > 0;
  }
  std::string readLine(int timeoutMs) const { return read_line(report, timeoutMs); }
  // The child's wait status once it has ended by itself.
  int wait()
  {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~ReportingChild()
  {
    if (pid > 0)
    {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (report >= 0)
      close(report);
  }
};

// A session bus of the test program's own for the views, started on first
// use and ended with the program. Without one GTK starts a session bus
// through the X server (dbus-launch), which leaves the test's process group
// and outlives it; empty when dbus-daemon cannot start.
inline std::string view_session_bus()
{
  struct Bus
  {
    pid_t pid = -1;
    std::string address;
    ~Bus() { kv_stop_child(pid); }
  };
  static Bus bus;
  static std::once_flag started;
  std::call_once(started, [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    KvChildOptions options;
    options.keep = {fds[1]};
    options.out = KV_CHILD_NULL;
    bus.pid = kv_start_child(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(fds[1])}, options);
    close(fds[1]);
    if (bus.pid > 0)
      bus.address = read_line(fds[0], 10000);
    close(fds[0]);
  });
  return bus.address;
}

// Environment a WebKit view needs under Xvfb in a container, as
// "NAME=value" entries for a program started with it: the display, the
// test's own session bus and no accessibility bus (whose launcher would
// outlive the test too).
inline std::vector<std::string> view_environment(const std::string &display)
{
  std::vector<std::string> environment = {"DISPLAY=" + display, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
    "WEBKIT_DISABLE_COMPOSITING_MODE=1", "NO_AT_BRIDGE=1"};
  const std::string bus = view_session_bus();
  if (!bus.empty())
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  return environment;
}

// The same for this process.
inline void prepare_view_environment(const std::string &display)
{
  for (const std::string &e : view_environment(display))
  {
    const size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }
}
