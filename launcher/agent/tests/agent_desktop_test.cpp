// The agent on a desktop: a private X server with a session bus and a
// system tray (trayer), where the indicator falls back to an icon the tray
// embeds. A click shows the menu, Options opens the window, Enter applies
// it, Exit ends the agent.
#include "agent_test_kit.h"

#include <eventually.h>
#include <missingTool.h>
#include <wholeFile.h>
#include <xvfb_session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

namespace
{
// How long a menu or window may take to show after its click or key: a
// loaded two-processor machine running the sanitizer build took over 5 s.
constexpr std::chrono::milliseconds DESKTOP_ANSWER_LIMIT{15000};

// What a command run on the display prints, without its last line feeds.
std::string agent_display_output(const std::string &display, const std::string &cmd)
{
  std::string out = output_on_display(display, cmd);
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

struct Geometry
{
  int x = 0, y = 0, width = 0, height = 0;
};

// The visible windows of the agent with their geometry.
std::vector<std::pair<std::string, Geometry>> agent_windows(const std::string &display)
{
  std::vector<std::pair<std::string, Geometry>> windows;
  const std::string ids = agent_display_output(display, "xdotool search --onlyvisible --class jnagent");
  size_t at = 0;
  while (at < ids.size())
  {
    const size_t end = std::min(ids.find('\n', at), ids.size());
    const std::string id = ids.substr(at, end - at);
    at = end + 1;
    Geometry g;
    const std::string shell = agent_display_output(display, "xdotool getwindowgeometry --shell " + id);
    sscanf(shell.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
    windows.push_back({id, g});
  }
  return windows;
}

// The agent's window at least that large, or "".
std::string window_larger_than(const std::string &display, int width, int height)
{
  for (const auto &w : agent_windows(display))
    if (w.second.width > width && w.second.height > height)
      return w.first;
  return "";
}

// The session: the bus, the tray and the agent in one process group,
// ended together.
struct DesktopSession
{
  pid_t pid = -1;
  ~DesktopSession()
  {
    if (pid > 0)
    {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool start(const std::string &display, const std::string &program, const std::string &output)
  {
    const std::string script = "trayer --edge top --align right --widthtype request --height 32 --transparent true "
                               "--alpha 0 --tint 0x202020 & sleep 1; exec \"$0\" -copy_log_to_stdout";
    // No accessibility bridge: where no accessibility bus runs, GTK's bridge
    // keeps what it made at start-up for ever, and the leak check says so.
    pid = spawn_with_output({"timeout", "60", "dbus-run-session", "--", "sh", "-c", script, program},
      {"DISPLAY=" + display, "NO_AT_BRIDGE=1", "LSAN_OPTIONS=suppressions=" KV_TEST_DATA_DIR "/desktop_leaks.supp"},
      output, true);
    return pid > 0;
  }
  // The session's exit code once the agent has ended, -1 after the limit.
  int wait(int limit_ms)
  {
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(limit_ms)))
      return -1;
    kill(-pid, SIGKILL);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};
} // namespace

TEST(AgentDesktop, TheTrayIconShowsItsMenuAndTheOptionsWindowAppliesItsChoices)
{
  if (system("command -v Xvfb xdotool import convert trayer dbus-run-session >/dev/null 2>&1") != 0)
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool, imagemagick, trayer or dbus");
  AgentHome home;
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  const std::string program = home.at("program/jnagent");
  std::filesystem::create_directories(home.at("program"));
  std::filesystem::copy_file(KV_AGENT_PROGRAM, program);
  chmod(program.c_str(), 0755);
  Xvfb x;
  ASSERT_TRUE(x.start("640x480x24"));
  DesktopSession session;
  const std::string output = home.at("program/output.txt");
  ASSERT_TRUE(session.start(x.display, program, output));

  // The tray embeds the icon: a light picture on the dark tray.
  Geometry icon;
  ASSERT_TRUE(eventually([&] {
    for (const auto &w : agent_windows(x.display))
      if (w.second.width <= 48 && w.second.height <= 48)
      {
        icon = w.second;
        return true;
      }
    return false;
  }, std::chrono::milliseconds(15000))) << read_file(output);
  ScreenShot shot("agent_tray");
  ASSERT_TRUE(shot.take(x.display));
  const std::string crop = agent_display_output(x.display, "convert " + shot.path + " -crop " + std::to_string(icon.width) + "x" +
    std::to_string(icon.height) + "+" + std::to_string(icon.x) + "+" + std::to_string(icon.y) +
    " -format '%[fx:maxima] %[fx:minima]' info:");
  double lightest = 0, darkest = 1;
  ASSERT_EQ(sscanf(crop.c_str(), "%lf %lf", &lightest, &darkest), 2) << crop;
  EXPECT_GT(lightest, 0.8);
  EXPECT_LT(darkest, 0.3);

  // A click shows the menu: the game, Options, Exit.
  const std::string click = "xdotool mousemove " + std::to_string(icon.x + icon.width / 2) + " " +
                            std::to_string(icon.y + icon.height / 2) + " click 1";
  ASSERT_EQ(run_on_display(x.display, click), 0);
  std::string menu;
  ASSERT_TRUE(eventually([&] { return !(menu = window_larger_than(x.display, 60, 60)).empty(); }, DESKTOP_ANSWER_LIMIT));
  Geometry menuGeometry;
  for (const auto &w : agent_windows(x.display))
    if (w.first == menu)
      menuGeometry = w.second;
  // Three items and two separators are taller than two items and one.
  EXPECT_GT(menuGeometry.height, 70);
  ASSERT_EQ(run_on_display(x.display, "xdotool key Down Down Return"), 0);
  std::string options;
  ASSERT_TRUE(eventually([&] { return !(options = window_larger_than(x.display, 300, 200)).empty(); },
    DESKTOP_ANSWER_LIMIT));
  EXPECT_EQ(agent_display_output(x.display, "xdotool getwindowname " + options), "Brannoc.Net Updater");
  ASSERT_EQ(run_on_display(x.display, "xdotool windowfocus --sync " + options + " key Return"), 0);
  ASSERT_TRUE(eventually([&] { return !read_file(home.settingsFile()).empty(); }, DESKTOP_ANSWER_LIMIT));
  EXPECT_NE(read_file(home.settingsFile()).find("check:t=\"default\""), std::string::npos);
  EXPECT_TRUE(eventually([&] { return window_larger_than(x.display, 300, 200).empty(); }));

  // Exit, the menu's last item, ends the agent.
  ASSERT_EQ(run_on_display(x.display, click), 0);
  ASSERT_TRUE(eventually([&] { return !window_larger_than(x.display, 60, 60).empty(); }, DESKTOP_ANSWER_LIMIT));
  ASSERT_EQ(run_on_display(x.display, "xdotool key Up Return"), 0);
  EXPECT_EQ(session.wait(10000), 0) << read_file(output) << read_file(output + ".err");
  EXPECT_NE(read_file(output).find("Sent metric \"exit\""), std::string::npos);
}
