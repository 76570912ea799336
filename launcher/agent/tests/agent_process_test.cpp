// The jnagent program itself, headless: one instance per user, the
// launcher's messages, the session's end, and a whole check that starts a
// launcher within the first tick. Every service it reaches is on the
// loopback (the program's loopback build).
#include "agent_bus.h"
#include "agent_test_kit.h"

#include <eventually.h>
#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_httpTestKit.h>
#include <single_instance.h>
#include <wholeFile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{
using Strings = std::vector<std::string>;

// The program copied into a folder of its own (its log folder and CA bundle
// beside it), run with the test home's folders and without a display;
// killed when the object goes.
class AgentProcess
{
public:
  AgentProcess(const AgentHome &home, const std::string &folder) : programFolder(home.at(folder))
  {
    std::filesystem::create_directories(programFolder);
    program = programFolder + "/jnagent";
    std::filesystem::copy_file(KV_AGENT_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
    chmod(program.c_str(), 0755);
    output = programFolder + "/output.txt";
  }
  ~AgentProcess()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // `prefix` goes before the program (a tool that changes its user).
  bool start(const Strings &prefix = {})
  {
    Strings args = prefix;
    args.push_back(program);
    args.push_back("-copy_log_to_stdout");
    pid = spawn_with_output(args, {}, output, false);
    return pid > 0;
  }
  // The exit code once it ended within the limit; -1 otherwise.
  int wait(int limit_ms = 10000)
  {
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(limit_ms));
    if (!ended)
      return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string log() const { return read_file(output); }
  bool logged(const std::string &line, int limit_ms = 10000) const
  {
    return eventually([&] { return log().find(line) != std::string::npos; }, std::chrono::milliseconds(limit_ms));
  }

  std::string programFolder, program, output;
  pid_t pid = -1;
};

class AgentProgram : public ::testing::Test
{
protected:
  AgentHome home;
};
} // namespace

TEST_F(AgentProgram, ASecondStartFindsTheFirstAndEndsWithCodeTwo)
{
  AgentProcess first(home, "first"), second(home, "second");
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.logged("Listening for other instances on"));
  ASSERT_TRUE(second.start());
  EXPECT_EQ(second.wait(), 2);
  EXPECT_NE(second.log().find("Another instance detected, error code 183"), std::string::npos) << second.log();
  // Neither its settings nor its start at log-in were looked at.
  EXPECT_EQ(second.log().find("jnagent.blk"), std::string::npos) << second.log();
  EXPECT_EQ(second.log().find("autorun"), std::string::npos) << second.log();
  // The dated log beside the program.
  const OvPathSet logs = ov_find_files(OvPath(second.programFolder + "/.jnupdater_log"), "*.txt", false);
  EXPECT_EQ(logs.size(), 1u);
  EXPECT_TRUE(single_instance_notify(AGENT_BUS_CHANNEL, uint8_t(AGENT_BUS_QUIT)));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(first.logged("External message 0x0000C001 received, 1"));
  EXPECT_TRUE(first.logged("Sent metric \"exit\""));
}

TEST_F(AgentProgram, ALockFileOfAnotherUserIsReplacedAndTheAgentRuns)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the agent as another user than the lock's owner";
  // A home the other user owns, with a lock file that only root may open.
  for (const char *sub : {"", "/data", "/config", "/runtime", "/program"})
    chown((home.dir.path + sub).c_str(), 65534, 65534);
  chmod(home.dir.path.c_str(), 0755);
  const int lock = open(home.at("runtime/jnagent.lock").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(lock, 0);
  close(lock);
  AgentProcess agent(home, "program");
  chown(agent.programFolder.c_str(), 65534, 65534);
  ASSERT_TRUE(agent.start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}));
  EXPECT_TRUE(agent.logged("Listening for other instances on")) << agent.log();
  EXPECT_NE(agent.log().find("jnagent.lock was no lock file of this user, replaced"), std::string::npos) << agent.log();
  struct stat st;
  ASSERT_EQ(stat(home.at("runtime/jnagent.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  kill(agent.pid, SIGTERM);
  EXPECT_EQ(agent.wait(), 0);
}

TEST_F(AgentProgram, TheLaunchersMessagesReloadTheTargetsAndQuitAndTheSessionsEndQuitsToo)
{
  AgentProcess agent(home, "program");
  ASSERT_TRUE(agent.start());
  ASSERT_TRUE(agent.logged("Listening for other instances on"));
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  EXPECT_TRUE(agent.logged("External message 0x0000C001 received, 2"));
  EXPECT_TRUE(agent.logged("Target folder " + game.folder));
  // Keys that may be absent (the menu order's end) are no missing texts.
  EXPECT_EQ(agent.log().find("[LANG]"), std::string::npos) << agent.log();
  // With a target the agent starts at log-in.
  ASSERT_TRUE(single_instance_notify(AGENT_BUS_CHANNEL, 3));
  EXPECT_TRUE(agent.logged("External message 0x0000C001 received, 3"));
  kill(agent.pid, SIGTERM);
  EXPECT_EQ(agent.wait(), 0);
  EXPECT_NE(agent.log().find("Session end signal 15"), std::string::npos);

  AgentProcess again(home, "program");
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(again.logged("Listening for other instances on"));
  EXPECT_TRUE(ov_file_exists(OvPath(home.autostartEntry())));
  std::vector<std::string> command;
  ASSERT_TRUE(ov_autorun_read("Brannoc.Net Updater", command));
  EXPECT_EQ(command, Strings{again.program});
  ASSERT_TRUE(single_instance_notify(AGENT_BUS_CHANNEL, uint8_t(AGENT_BUS_QUIT)));
  EXPECT_EQ(again.wait(), 0);
}

TEST_F(AgentProgram, AnOutdatedGameStartsItsLauncherAtTheFirstTick)
{
  const OvService *service = ov_service();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->reset());
  ASSERT_TRUE(service->control("item", R"({"proj": "vantorra", "tag": "", "version": "2.0"})"));
  FakeGame game(home, "games/Vantorra ~\"EU\"");
  ASSERT_TRUE(game.registerTarget("vantorra", "-", "-lang en"));
  game.writeOvp("vantorra", "1.0");
  game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
  AgentProcess agent(home, "program");
  std::filesystem::copy_file(service->ca, agent.programFolder + "/ca-bundle.crt");
  ASSERT_TRUE(agent.start());
  // One 5-second tick, and a little for the answer.
  ASSERT_TRUE(eventually([&] { return game.runs().size() == 1; }, std::chrono::milliseconds(12000))) << agent.log();
  EXPECT_EQ(game.runs()[0], (Strings{game.folder, "-lang", "en", "-background"}));
  EXPECT_TRUE(agent.logged("Sent metric \"target.vantorra.run.success\""));
  kill(agent.pid, SIGTERM);
  EXPECT_EQ(agent.wait(), 0);
}

TEST_F(AgentProgram, ALogFolderBesideItThatCannotBeMadeGivesWayToTheStateFolderNamedOnStandardError)
{
  AgentProcess agent(home, "program");
  const int blocker = open((agent.programFolder + "/.jnupdater_log").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(blocker, 0) << "a file where the log folder would be";
  close(blocker);
  ASSERT_TRUE(agent.start());
  ASSERT_TRUE(agent.logged("Listening for other instances on"));
  ASSERT_TRUE(single_instance_notify(AGENT_BUS_CHANNEL, uint8_t(AGENT_BUS_QUIT)));
  EXPECT_EQ(agent.wait(), 0);
  const OvPathSet logs = ov_find_files(OvPath(home.at("state/jnagent")), "*.txt", false);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(read_file(logs.begin()->text()).find("Running Brannoc.Net Updater"), std::string::npos);
  EXPECT_EQ(read_file(agent.output + ".err"), "jnagent: can't write a log file in " + agent.programFolder +
                                                 "/.jnupdater_log: Not a directory; the log is " +
                                                 logs.begin()->text() + "\n");
}
