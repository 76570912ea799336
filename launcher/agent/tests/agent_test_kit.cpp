/*
 * Builds the surroundings the agent's tests run in and drives the agent inside them. An AgentHome
 * has to come first, because programs started later inherit its folders through environ. Game
 * folders are filled with copies of a real program, and registering a game means running that copy
 * and checking its exit code. AgentRun then opens the message loop and lends the agent its clock,
 * starter and tray, after which pump_loop delivers whatever was posted. Box answers, the loop and
 * the statistics receiver are shared by the whole process, so only one agent setup can live at a
 * time.
 */
#include "agent_test_kit.h"

#include "agent_main.h"
#include "agent_messages.h"

#include <ov_file.h>
#include <ov_httpTestKit.h>
#include <udp_receiver.h>
#include <ov_text.h>

#include <wholeFile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>

extern char **environ;

namespace
{
const char *const AGENT_HOME_VARIABLES[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
  "HOME"};
// The user interface's language is English unless a test says otherwise.
const char *const LOCALE_VARIABLES[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Returns the exit code, or -1 when the program could not start or was ended by a signal. args[0]
// must be a path, as posix_spawn does not search PATH. The call blocks until the program exits, so
// a program that waits for an answer from this process needs the call made on another thread.
int run_and_wait(const std::vector<std::string> &args)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void copy_program(const std::string &from, const std::string &to)
{
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
}

// The provider is a plain function and can carry no object, so it finds the script here. A second
// ScriptedBoxes would take the pointer over, and its end would leave the first without a provider.
ScriptedBoxes *scripted_boxes = nullptr;

int scripted_answer(const MessageBoxQuestion &q)
{
  ScriptedBoxes &s = *scripted_boxes;
  s.asked.push_back({q.text, q.caption, q.buttonCount, q.icon, q.topmost});
  MessageBoxButton answer = MessageBoxButton::Ok;
  if (!s.answers.empty())
  {
    // Answers are used up from the front: with {Cancel, Ok} the first box gets Cancel, the second
    // Ok, and later ones the default Ok.
    answer = s.answers.front();
    s.answers.erase(s.answers.begin());
  }
  return int(answer);
}
} // namespace

AgentHome::AgentHome()
{
  setAgentDataBlockSwitches();
  for (const char *sub : {"data", "config", "state", "runtime"})
    mkdir(at(sub).c_str(), 0700);
  setenv("XDG_DATA_HOME", at("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
  setenv("XDG_STATE_HOME", at("state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", at("runtime").c_str(), 1);
  setenv("HOME", dir.path.c_str(), 1);
  for (const char *name : LOCALE_VARIABLES)
    unsetenv(name);
}

// The variables are removed, not set back to their earlier values, so code that runs after a home
// has gone finds no HOME either. The locale variables stay unset too.
AgentHome::~AgentHome()
{
  for (const char *name : AGENT_HOME_VARIABLES)
    unsetenv(name);
}

std::vector<std::string> AgentHome::targetFiles() const
{
  std::vector<std::string> files;
  for (const OvPath &f : ov_find_files(OvPath(targetsFolder()), "*.blk", false))
    files.push_back(f.text());
  return files;
}

// launcher is built from folder, which works because folder is declared before it. Without a
// launcher the folder is still made and launcher names a file that does not exist.
FakeGame::FakeGame(const AgentHome &home, const std::string &name, bool with_launcher) :
  folder(home.at(name)), launcher(folder + "/launcher")
{
  std::filesystem::create_directories(folder);
  if (!with_launcher)
    return;
  copy_program(KV_FAKE_LAUNCHER, launcher);
  copy_program(KV_AGENT_PICTURES_DIR "/APP_ICON.png", launcher + ".png");
}

// The arguments are positional, hence "-" holds the place of an empty one. A launcher that could
// not start counts as a failed registration, as run_and_wait then gives -1.
bool FakeGame::registerTarget(const std::string &project, const std::string &tag, const std::string &params,
  const std::string &launcher_id) const
{
  return run_and_wait({launcher, "-register", project, folder, tag, params, launcher_id}) == 0;
}

bool FakeGame::registerFolder(const std::string &game_folder, const std::string &project,
  const std::string &launcher_id) const
{
  return run_and_wait({launcher, "-register", project, game_folder, "-", "-", launcher_id}) == 0;
}

void FakeGame::addSelfUpdater() const { copy_program(KV_FAKE_LAUNCHER, folder + "/brannoc_downloader"); }

// The text is bencoded, each string led by its length in bytes: version "1.2.3" gives
// d3:ovpd7:version5:1.2.3ee, a dictionary inside a dictionary.
void FakeGame::writeOvp(const std::string &project, const std::string &version) const
{
  const std::string text = "d3:ovpd7:version" + std::to_string(version.size()) + ":" + version + "ee";
  // A failed assertion leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(ov_write_file(OvPath(folder + "/" + project + ".ovp"), text));
}

void FakeGame::writeArchive(const std::vector<std::pair<std::string, std::string>> &members) const
{
  int error = 0;
  zip_t *za = zip_open((folder + "/launcherr.dat").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr) << error;
  // The archive reads the members' bytes only when it is closed.
  for (const auto &m : members)
  {
    // The last argument 0 leaves the bytes owned by the caller, so members must stay unchanged
    // until zip_close has returned.
    zip_source_t *src = zip_source_buffer(za, m.second.data(), m.second.size(), 0);
    ASSERT_GE(zip_file_add(za, m.first.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

void FakeGame::writeOverride(const std::string &host, const std::vector<std::string> &fallback) const
{
  std::string text = "host:t=\"" + host + "\"\nfallback{\n";
  for (const std::string &f : fallback)
    text += "  h:t=\"" + f + "\"\n";
  text += "}\n";
  ASSERT_TRUE(ov_write_file(OvPath(folder + "/ovpmaster.blk"), text));
}

std::vector<std::vector<std::string>> FakeGame::runs(const char *program) const
{
  std::vector<std::vector<std::string>> lines;
  // The line end after the last record leaves an empty piece, which is dropped. Fields are parted
  // by tabs, so an argument holding a tab would come back as two.
  for (const std::string &line : ov_split(read_file(folder + "/" + program + ".runs"), '\n'))
    if (!line.empty())
      lines.push_back(ov_split(line, '\t'));
  return lines;
}

pid_t SleepingPrograms::start(const std::string &program)
{
  // The program is copied, not linked, so the running process's executable really lies in the game
  // folder.
  std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
  char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("30"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return -1;
  pids.push_back(pid);
  return pid;
}

void SleepingPrograms::stopAll()
{
  for (pid_t pid : pids)
  {
    // Waiting after the kill reaps the child, so its process id is not left behind as a zombie.
    // Clearing the list lets the destructor call this again without signalling an id that is no
    // longer ours.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pids.clear();
}

pid_t spawn_with_output(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
  const std::string &output, bool own_group)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // extra_env goes first and an inherited variable of the same name is still kept behind it. The C
  // library's getenv takes the first match, so the extra value wins.
  std::vector<std::string> env = extra_env;
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "DISPLAY=", 8) != 0 && strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
      env.push_back(*e);
  std::vector<char *> envp;
  // The pointers are taken only once env is complete, as a later push_back could move the strings
  // they point into.
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group)
  {
    // Group 0 means a new group numbered by the child's own process id, so one signal to the
    // negated id reaches the child and what it starts.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error is kept in a file beside the output, named with ".err" added.
  posix_spawn_file_actions_addopen(&actions, 2, (output + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return failed ? -1 : pid;
}

ScriptedBoxes::ScriptedBoxes()
{
  scripted_boxes = this;
  set_message_box_answer_provider(scripted_answer);
}

ScriptedBoxes::~ScriptedBoxes()
{
  set_message_box_answer_provider(nullptr);
  scripted_boxes = nullptr;
}

// A pass that finds no message ends the pump. The limit of 100 passes keeps a handler that always
// posts another message from hanging the test.
void pump_loop()
{
  for (int pass = 0; pass < 100; pass++)
  {
    MsgLoop::wait(nullptr, 0, 0);
    MsgRecord msg;
    bool any = false;
    while (MsgLoop::peek(msg))
    {
      any = true;
      // The loop's own quit message is taken out and dropped here, so tests of quitting run
      // runAgentMessageLoop instead.
      if (!(msg.message == MSG_QUIT && !msg.window))
        MsgLoop::dispatch(msg);
    }
    if (!any)
      return;
  }
}

AgentRun::AgentRun(const AgentDeployment &d) : deployment(d)
{
  resetAgentSettings(settings);
  MsgLoop::open();
}

AgentRun::~AgentRun()
{
  // The agent has to go while the loop is still open. Left to the member destructors, it would be
  // destroyed only after MsgLoop::close().
  updater.reset();
  MsgLoop::close();
}

bool AgentRun::start()
{
  // The services point at members of this object, so it must stay in place and outlive the agent;
  // that is one reason it cannot be copied.
  const AgentServices services{&clock, &starter, &tray, nullptr, OvPath(KV_AGENT_PROGRAM)};
  updater = std::make_unique<UpdaterAgent>(settings, deployment, services);
  return updater->create();
}

void AgentRun::tick()
{
  // The clock moves before the timer message is posted, so the step already reads the new time and
  // no real seconds pass.
  clock.advance(uint64_t(CHECK_STEP_PERIOD_MS));
  MsgLoop::post(updater->window(), MSG_TIMER, CHECK_STEP_TIMER, 0);
  pump_loop();
}

UdpReceiver &agent_test_statsd()
{
  static UdpReceiver receiver;
  return receiver;
}

std::vector<std::string> agent_test_metrics(int quiet_ms)
{
  const std::string prefix = "production.jnupdater.linux64.";
  std::vector<std::string> names;
  // "production.jnupdater.linux64.x" becomes "x". A line without the prefix is kept and marked, so
  // that a comparison with the expected names fails instead of missing it.
  for (const std::string &line : agent_test_statsd().all(quiet_ms))
    names.push_back(line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : "unprefixed " + line);
  return names;
}

AgentDeployment offline_deployment() { return AgentDeployment{"127.0.0.1:9", "", "127.0.0.1", agent_test_statsd().port()}; }

AgentDeployment service_deployment()
{
  const OvService *service = ov_service();
  // Without a service the port falls back to 9, the same address offline_deployment uses.
  const int port = service ? service->httpsPort : 9;
  return AgentDeployment{"127.0.0.1:" + std::to_string(port), "", "127.0.0.1", agent_test_statsd().port()};
}
