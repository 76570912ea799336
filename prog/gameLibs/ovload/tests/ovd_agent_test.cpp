/*
 * Exercises the launcher's side of the background agent: escaping values, saving and removing
 * target files, messaging a running agent, and installing, starting and uninstalling it. The Agent
 * fixture points the user's data and runtime folders into a temporary tree before a test body
 * runs, so targets and installed programs land there. AgentListener plays the running agent: its
 * thread collects message bytes, which the test fetches with take() and accumulates, waiting with
 * a limit because they arrive asynchronously.
 */
#include "ovd_fileUtils.h"
#include <ovd_tempFolder.h>

#include <ovload/ovd_agent.h>

#include <ovload/ovd_agent.h>

#include <ov_logCapture.h>
#include <single_instance.h>
#include <spawnProbe.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>

namespace
{
// The user's data and runtime folders point into the test's own folder.
struct Agent : ::testing::Test
{
  Agent()
  {
    setenv("XDG_DATA_HOME", home.at("data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.at("run").c_str(), 1);
    ov_create_folders(home.at("run"));
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    chmod(home.at("run").c_str(), 0700);
  }
  ~Agent() override
  {
    // The body runs before `home` is destroyed, so the variables never point to a removed folder.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_RUNTIME_DIR");
  }
  // The file is named by the SHA-1 of the folder's text, unescaped. The folder must therefore be
  // spelled exactly as it was when the target was saved.
  OvPath targetOf(const OvPath &folder) const
  {
    const std::string &text = folder.text();
    return home.at("data/Brannoc/TessAgent/targets/" + ovd_sha1_hex((const uint8_t *)text.data(), text.size()) + ".blk");
  }
  // A file that can't be read gives an empty string, so a comparison with the expected text fails
  // instead of the test stopping here.
  static std::string read(const OvPath &path)
  {
    OvBytes bytes;
    return ov_read_file(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string();
  }
  size_t targetCount() const { return ov_find_files(home.at("data/Brannoc/TessAgent/targets"), "*.blk", false).size(); }

  TempFolder home;
};

// A running agent's side of the channel, driven by hand.
class AgentListener
{
public:
  // Listening starts before the thread does, and the thread starts in the body, when the members
  // it uses are all constructed.
  AgentListener()
  {
    EXPECT_EQ(listener.listen("jnagent"), SingleInstanceListen::Listening);
    worker = std::thread([this] {
      while (!done)
      {
        pollfd fds[16];
        int timeout = 20;
        const int n = listener.prepare(fds, 16, timeout);
        // Waits 20 ms at most, so the loop soon notices `done` even when no message comes.
        if (poll(fds, nfds_t(n), 20) > 0)
          listener.dispatch(fds, n);
      }
    });
  }
  // The thread uses the other members, so it must have ended before they are destroyed. Destroying
  // a thread that is still joinable would also end the whole program.
  ~AgentListener()
  {
    done = true;
    worker.join();
  }
  // Empties the list under the lock, so a message is returned once. Callers append the result to
  // what they already have.
  std::vector<int> take()
  {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<int> out;
    out.swap(messages);
    return out;
  }

private:
  // The listener's callback, with `self` being the pointer given to its constructor. It takes the
  // lock because the test's thread empties the same list.
  static void received(uint8_t message, void *self)
  {
    auto *me = static_cast<AgentListener *>(self);
    std::lock_guard<std::mutex> guard(me->lock);
    me->messages.push_back(message);
  }
  SingleInstanceListener listener{&AgentListener::received, this};
  std::atomic<bool> done{false};
  std::mutex lock;
  std::vector<int> messages;
  std::thread worker;
};
} // namespace

// The tilde is the escape sign, so it is doubled itself: a~b becomes a~~b, and a quote becomes ~".
// A line break is refused because the rest of the value would otherwise stand as a line of its
// own, here a second "execute" entry.
TEST(AgentEscape, QuotesAndTildesAreEscapedAndControlCharactersRefused)
{
  const struct
  {
    std::string text;
    bool ok;
    std::string escaped;
  } cases[] = {{"C:/Games/Proj", true, "C:/Games/Proj"}, {"a~b", true, "a~~b"}, {"say \"hi\"", true, "say ~\"hi~\""},
    {"", true, ""}, {"-x\nexecute:t=\"evil\"", false, ""}, {"tab\there", false, ""}, {"cr\r", false, ""},
    {"del\x7f", false, ""}};
  for (const auto &c : cases)
  {
    std::string escaped;
    EXPECT_EQ(ovd_blk_escape(c.text, escaped), c.ok) << c.text;
    // For refused text only the answer is checked, not what is left in `escaped`.
    if (c.ok)
    {
      EXPECT_EQ(escaped, c.escaped) << c.text;
    }
  }
}

TEST_F(Agent, ATargetFileNamesTheFolderAndTheLauncherOnceWithEveryLineEnded)
{
  ASSERT_TRUE(ov_create_folders(home.at("games/my~game")));
  const OvPath folder = home.at("games/my~game");
  AgentListener agent;
  LogCapture log;
  ASSERT_TRUE(ovd_save_agent_target("proj", folder.c_str(), "beta", nullptr, "English", nullptr));
  // The same folder again, so this replaces the first file: one target remains, with the
  // parameters and launcher of this call.
  ASSERT_TRUE(ovd_save_agent_target("proj", folder.c_str(), "beta", "-silent", "English", "steam"));
  EXPECT_EQ(targetCount(), 1u);
  // The tilde in the folder name is doubled inside the file. The language passed above does not
  // appear in it.
  const std::string expected = "folder:t=\"" + home.at("games/my~~game").text() + "\"\nproject:t=\"proj\"\nexecute:t=\"" +
                               ov_exe_path().text() + "\"\nbg_parameter:t=\"-background\"\ntag:t=\"beta\"\n" +
                               "params:t=\"-silent\"\nlauncher:t=\"steam\"\n";
  EXPECT_EQ(read(targetOf(folder)), expected);
  // Nothing to install beside this program: the target stands all the same.
  EXPECT_EQ(log.count("File " + ov_path_join(ov_exe_folder(), "jnagent").text() + " doesn't exist, nothing to install"), 2);
  // A running agent was told to reload each time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<int> got;
  // take() may return one message or none at a time, so they are gathered until both have come or
  // five seconds have passed.
  while (got.size() < 2 && std::chrono::steady_clock::now() < until)
  {
    for (int m : agent.take())
      got.push_back(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, (std::vector<int>{2, 2}));

  // Removing it leaves no target: the agent is told to quit.
  ASSERT_TRUE(ovd_remove_agent_target(folder.c_str(), false));
  EXPECT_EQ(targetCount(), 0u);
  for (int i = 0; i < 500 && got.size() < 3; ++i)
  {
    for (int m : agent.take())
      got.push_back(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // `got` still holds the two reloads, so the 1 after them is the message the removal sent.
  EXPECT_EQ(got, (std::vector<int>{2, 2, 1}));
}

// Each case has a single reason to be refused: a null project, a folder that was never created, or
// a line break in the parameters.
TEST_F(Agent, RefusedTargetsWriteNothing)
{
  ASSERT_TRUE(ov_create_folders(home.at("game")));
  const struct
  {
    const char *name;
    const char *project, *folder, *params;
  } cases[] = {{"no project", nullptr, "game", nullptr}, {"missing folder", "proj", "nowhere", nullptr},
    {"a line break in the parameters", "proj", "game", "-x\nexecute:t=\"/tmp/evil\""}};
  for (const auto &c : cases)
  {
    EXPECT_FALSE(ovd_save_agent_target(c.project, home.at(c.folder).c_str(), nullptr, c.params, nullptr, nullptr))
      << c.name;
    EXPECT_EQ(targetCount(), 0u) << c.name;
  }
}

// The two folders differ only in case, which needs a file system that tells them apart. Their
// texts hash differently, so each has its own target file.
TEST_F(Agent, RemovalTakesOnlyTheTargetOfExactlyThatFolder)
{
  ASSERT_TRUE(ov_create_folders(home.at("Game")) && ov_create_folders(home.at("game")));
  ASSERT_TRUE(ovd_save_agent_target("proj", home.at("Game").c_str(), nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(ovd_save_agent_target("proj", home.at("game").c_str(), nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(targetCount(), 2u);
  ASSERT_TRUE(ovd_remove_agent_target(home.at("game").c_str(), false));
  EXPECT_EQ(targetCount(), 1u);
  // The count alone would not show which target was left.
  EXPECT_TRUE(ov_file_exists(targetOf(home.at("Game"))));
}

TEST_F(Agent, InstallCopiesTheProgramsSetsTheLanguageOnceAndUninstallRemovesThem)
{
  TempFolder source;
  ASSERT_TRUE(ov_write_file(source.at("jnagent"), "#!/bin/sh\necho started > started.txt\n"));
  ASSERT_TRUE(ov_write_file(source.at("dumpcourier"), "sender"));
  OvPath installed;
  LogCapture log;
  // The lower-case name is not accepted as a language, yet the installation succeeds: the refusal
  // is logged and no settings file is written.
  ASSERT_TRUE(ovd_install_agent(source.path, installed, "english"));
  EXPECT_EQ(log.count("Language english can't be set as default for jnagent"), 1);
  EXPECT_FALSE(ov_file_exists(home.at("data/Brannoc/TessAgent/jnagent.blk")));
  EXPECT_EQ(installed, home.at("data/Brannoc/Program Files (x86)/TessAgent/jnagent"));
  EXPECT_TRUE(ovd_agent_installed(false));

  // Neither copy carries a version: the installed one is retired and
  // replaced; a crash sender of another size as well.
  ASSERT_TRUE(ov_write_file(source.at("dumpcourier"), "sender 2"));
  ASSERT_TRUE(ovd_install_agent(source.path, installed, "English"));
  // The language is set only once: "English" from the call before stays, and "Russian" does not
  // replace it.
  ASSERT_TRUE(ovd_install_agent(source.path, installed, "Russian"));
  EXPECT_EQ(read(home.at("data/Brannoc/TessAgent/jnagent.blk")), "language:t=\"English\"");
  EXPECT_EQ(read(ov_path_join(ov_path_parent(installed.text()), "dumpcourier")), "sender 2");

  // Started in its own folder.
  ASSERT_TRUE(ovd_run_agent(installed));
  const OvPath marker = ov_path_join(ov_path_parent(installed.text()), "started.txt");
  // The agent is a separate process, so its file may appear some time after the start returns; the
  // wait ends after about five seconds.
  for (int i = 0; i < 500 && !ov_file_exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ov_file_exists(marker));

  ASSERT_TRUE(ovd_uninstall_agent());
  EXPECT_FALSE(ovd_agent_installed(true));
}

// Needs no fixture, since the agent is started from the path given and nothing is installed. The
// probe takes the agent's place and reports what it inherited.
TEST(AgentStart, TheAgentTakesNothingOfTheLauncherButItsFolder)
{
  TempFolder folder;
  const std::string agent = folder.at("jnagent").text();
  ASSERT_TRUE(place_spawn_probe(agent));
  {
    // Lives in its own block, so it surrounds just the start and is gone before the report is
    // read.
    LeakyStarter leaky;
    ASSERT_TRUE(ovd_run_agent(OvPath(agent)));
  }
  // Started in the background by a shell, it ignores what a background
  // command ignores, and only that.
  EXPECT_TRUE(started_clean(spawn_probe_report(agent), signal_bit(SIGINT) | signal_bit(SIGQUIT)));
}
