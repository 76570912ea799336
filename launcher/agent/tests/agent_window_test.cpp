// The agent window's messages: the tray menu's commands with the manual run
// and its questions, quitting, the launcher's bus, and the system's events.
#include "agent_bus.h"
#include "agent_locale.h"
#include "agent_main.h"
#include "agent_messages.h"
#include "agent_test_kit.h"

#include <eventually.h>
#include <single_instance.h>
#include <ov_file.h>
#include <wholeFile.h>

#include <logCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace
{
using Strings = std::vector<std::string>;

// The home and the boxes are members, so they exist before a test's games and its AgentRun and are
// destroyed after them. The agent therefore never outlives the folders or the answers it uses.
class AgentWindow : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(initAgentLocale("English")); }
  AgentHome home;
  ScriptedBoxes boxes;
};

} // namespace

TEST_F(AgentWindow, AGameOfTheMenuRunsItsLauncherByHand)
{
  FakeGame game(home, "game"), ember1(home, "ember one"), ember2(home, "ember two");
  ASSERT_TRUE(game.registerTarget("vantorra", "-", "-a"));
  ASSERT_TRUE(ember1.registerTarget("emberfall"));
  ASSERT_TRUE(ember2.registerTarget("emberfall"));
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  EXPECT_TRUE(run.tray.shown);
  EXPECT_EQ(run.tray.iconName, "APP_ICON_WHITE");
  EXPECT_EQ(run.tray.tooltipText, "Brannoc.Net Updater");
  ASSERT_TRUE(run.tray.pick(0x8100));
  pump_loop();
  // The launcher is a process of its own and writes its record some time after the loop has
  // handled the command, so the test polls for it.
  ASSERT_TRUE(eventually([&] { return game.runs().size() == 1; }));
  EXPECT_EQ(game.runs()[0], (Strings{game.folder, "-a"}));
  // Game 1, installation 1: the second emberfall folder. The check on ember1 below shows that the
  // position, not just the game, is obeyed.
  ASSERT_TRUE(run.tray.pick(0x8100 + 64 + 1));
  pump_loop();
  ASSERT_TRUE(eventually([&] { return ember2.runs().size() == 1; }));
  EXPECT_TRUE(ember1.runs().empty());
  EXPECT_TRUE(boxes.asked.empty());

  LogCapture log;
  // A position beyond the game's installations, and a game beyond the order.
  const uintptr_t shown = run.agent().trayMenu().generation;
  postAgentMessage(0x8100 + 64 + 5, shown, 0);
  // Game 40 is past the end of the order, so there is no project to name and no "Wrong target
  // index" line, which is why the count stays at 1.
  postAgentMessage(0x8100 + 64 * 40, shown, 0);
  pump_loop();
  EXPECT_TRUE(log.contains("Wrong target index 5 for project emberfall\n")) << log.text();
  EXPECT_EQ(log.count("Wrong target index"), 1);
  // A command of a menu rebuilt before the command arrived runs nothing.
  ASSERT_TRUE(run.tray.pick(0x8100 + 64));
  FakeGame late(home, "late");
  ASSERT_TRUE(late.registerTarget("vantorra"));
  run.agent().reloadTargets();
  pump_loop();
  EXPECT_TRUE(log.contains("Menu command 0x8140 of a menu that has changed since, nothing run\n"));
  EXPECT_TRUE(ember1.runs().empty());
}

TEST_F(AgentWindow, TheRescanKeepsTheShownMenuUntilTheTargetsChange)
{
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  const uint32_t shown = run.tray.menuGeneration;
  // The full rescan period passes first, and tick adds a check step on top, so the rescan is due
  // in that step.
  run.clock.advance(RESCAN_PERIOD_MS);
  run.tick();
  // The menu the user may have open is not replaced, and its commands run.
  EXPECT_EQ(run.tray.menuGeneration, shown);
  ASSERT_TRUE(run.tray.pick(0x8100));
  pump_loop();
  EXPECT_TRUE(eventually([&] { return game.runs().size() == 1; }));
  FakeGame other(home, "other");
  // A new registration changes the targets, so the same wait and tick now do replace the menu.
  ASSERT_TRUE(other.registerTarget("emberfall"));
  run.clock.advance(RESCAN_PERIOD_MS);
  run.tick();
  EXPECT_NE(run.tray.menuGeneration, shown);
  EXPECT_EQ(run.tray.items[1].text, "Emberfall");
}

TEST_F(AgentWindow, AManualRunAsksWhileOtherProgramsRunInTheGameFolder)
{
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  SleepingPrograms programs;
  programs.start(game.folder + "/game.bin");
  programs.start(game.folder + "/helper");
  // One pick is answered with Cancel and the next with Ok, so the same question is seen once
  // stopping the launcher and once letting it run.
  boxes.answers = {MessageBoxButton::Cancel, MessageBoxButton::Ok};
  ASSERT_TRUE(run.tray.pick(0x8100));
  pump_loop();
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].text, "Some applications are already running in game folder:\n\ngame.bin\nhelper\n\n"
                                 "If you run launcher, some of these applications may be closed.\nRun launcher?");
  EXPECT_EQ(boxes.asked[0].buttons, 2);
  EXPECT_TRUE(boxes.asked[0].topmost);
  EXPECT_TRUE(game.runs().empty());
  ASSERT_TRUE(run.tray.pick(0x8100));
  pump_loop();
  ASSERT_EQ(boxes.asked.size(), 2u);
  EXPECT_TRUE(eventually([&] { return game.runs().size() == 1; }));
}

TEST_F(AgentWindow, OnlyTheGamesOwnLauncherRunningAsksNothingAndAMissingLauncherIsReported)
{
  FakeGame game(home, "game");
  game.addSelfUpdater();
  ASSERT_TRUE(game.registerTarget("vantorra", "-", "-", "vantorraLauncher"));
  pid_t pid = -1;
  char *argv[] = {const_cast<char *>(game.launcher.c_str()), const_cast<char *>("-linger"), nullptr};
  // This launcher is started directly, not by the agent, and stays alive until it is killed below.
  // Its own record is run 1, so the agent's start has to show up as run 2.
  ASSERT_EQ(posix_spawn(&pid, game.launcher.c_str(), nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(eventually([&] { return game.runs().size() == 1; }));
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.tray.pick(0x8100));
  pump_loop();
  EXPECT_TRUE(eventually([&] { return game.runs().size() == 2; }));
  EXPECT_TRUE(boxes.asked.empty());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Both launchers have ended.
  ASSERT_TRUE(eventually([&] { return run.agent().findProcessesInFolder(nullptr, nullptr); }));

  // The file goes after the registration, so the target and its menu entry remain and the missing
  // launcher is noticed only when it is picked.
  ASSERT_EQ(unlink(game.launcher.c_str()), 0);
  ASSERT_TRUE(run.tray.pick(0x8100));
  pump_loop();
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].text, "File " + game.launcher + " not found");
  // With one button there is nothing to choose: the box only reports.
  EXPECT_EQ(boxes.asked[0].buttons, 1);
}

TEST_F(AgentWindow, QuittingClosesTheWindowStopsTheRequestsAndEndsTheLoop)
{
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  EXPECT_TRUE(run.agent().isAlive("https://x"));
  postAgentMessage(AGENT_MSG_QUIT, 0, 0);
  // The real loop is run instead of pump_loop, which would swallow the quit message. It returns
  // only when the agent ends it, so an agent that did not quit would hang the test here.
  runAgentMessageLoop(0);
  EXPECT_TRUE(run.agent().quitEvent().isSet());
  EXPECT_FALSE(run.agent().isAlive("https://x"));
  EXPECT_FALSE(MsgLoop::isWindow(run.agent().window()));
  EXPECT_EQ(agentWindowHandle(), nullptr);
  EXPECT_FALSE(run.tray.shown);
}

TEST_F(AgentWindow, TheLaunchersMessagesReloadOrQuitAndOthersAreOnlyLogged)
{
  FakeGame game(home, "game");
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  AgentBus bus;
  ASSERT_TRUE(bus.listen());
  EXPECT_TRUE(run.agent().targetsCopy().empty());
  LogCapture log;
  // The registration tells the agent through the bus, and waits for its answer.
  std::thread launcher([&] { EXPECT_TRUE(game.registerTarget("vantorra")); });
  // This thread has to keep making loop passes while the launcher runs, since the passes are what
  // take its message. Registering on this thread would leave both sides waiting for each other.
  ASSERT_TRUE(eventually([&] {
    agentLoopPass(bus.messageId(), 10);
    return run.agent().targetsCopy().size() == 1;
  }));
  launcher.join();
  char id[16];
  snprintf(id, sizeof(id), "0x%08X", bus.messageId());
  // The number at the end is the byte that was sent: 2 reloads the targets, and 1, sent at the end
  // of the test, quits.
  EXPECT_TRUE(log.contains(std::string("External message ") + id + " received, 2\n"));
  // These bytes lie on both sides of the two known ones, with the largest a byte can hold; each
  // must be logged and leave the window open.
  for (uint8_t other : {0, 3, 255})
  {
    std::thread peer([&] { single_instance_notify(AGENT_BUS_CHANNEL, other); });
    while (!log.contains(std::string("External message ") + id + " received, " + std::to_string(other) + "\n"))
      agentLoopPass(bus.messageId(), 10);
    peer.join();
  }
  EXPECT_TRUE(MsgLoop::isWindow(run.agent().window()));
  std::thread peer([&] { single_instance_notify(AGENT_BUS_CHANNEL, 1); });
  // The loop returns once the byte 1 has been taken and the agent has quit, so the peer can be
  // joined afterwards.
  runAgentMessageLoop(bus.messageId());
  peer.join();
  EXPECT_FALSE(MsgLoop::isWindow(run.agent().window()));
}

TEST_F(AgentWindow, TheTrayPictureFollowsTheColourBehindIt)
{
  typedef TrayIndicator::Background B;
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  // Nothing told: the light picture.
  EXPECT_EQ(run.tray.iconName, "APP_ICON_WHITE");
  struct Case
  {
    B told;
    const char *picture, *logged;
  } cases[] = {
    {{B::Panel, 220, 218, 213}, "APP_ICON", "Tray color [220, 218, 213], gray 0.855154"},
    {{B::Panel, 31, 31, 31}, "APP_ICON_WHITE", "Tray color [31, 31, 31]"},
    {{B::Panel, 127, 127, 127}, "APP_ICON_WHITE", "gray 0.498039"},
    {{B::Panel, 128, 128, 128}, "APP_ICON", "gray 0.501961"},
    {{B::Theme, 246, 245, 244}, "APP_ICON", "Theme color [246, 245, 244]"},
    {{B::Theme, 53, 53, 53}, "APP_ICON_WHITE", "Theme color [53, 53, 53]"},
  };
  const uint32_t taskbarCreated = MsgLoop::registerMessage(TASKBAR_CREATED_MESSAGE_NAME);
  for (const Case &c : cases)
  {
    // Each on a tray of its own: the agent reads a new tray's panel again.
    postAgentMessage(taskbarCreated, 0, 0);
    // The colour is set before the loop is pumped, so both queued messages see it: first the new
    // tray, then the timer that reads the colour.
    run.tray.desktopBackground = c.told;
    LogCapture log;
    MsgLoop::post(run.agent().window(), MSG_TIMER, TRAY_ICON_TIMER, 0);
    pump_loop();
    EXPECT_EQ(run.tray.iconName, c.picture) << c.logged;
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
  }
  // A panel's colour, once told, holds for that tray; the theme is followed.
  run.tray.desktopBackground = {B::Panel, 0, 0, 0};
  MsgLoop::post(run.agent().window(), MSG_TIMER, TRAY_ICON_TIMER, 0);
  pump_loop();
  run.tray.desktopBackground = {B::Panel, 255, 255, 255};
  MsgLoop::post(run.agent().window(), MSG_TIMER, TRAY_ICON_TIMER, 0);
  pump_loop();
  // Had the second, white panel been read, the picture would be APP_ICON, as for the light panels
  // above.
  EXPECT_EQ(run.tray.iconName, "APP_ICON_WHITE");
}

TEST_F(AgentWindow, TheEndOfTheSessionQuitsAndPowerAndTrayEventsAreLogged)
{
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  LogCapture log;
  postAgentMessage(AGENT_MSG_POWERBROADCAST, AGENT_POWER_SUSPEND, 0);
  postAgentMessage(AGENT_MSG_POWERBROADCAST, AGENT_POWER_RESUME_AUTOMATIC, 0);
  postAgentMessage(AGENT_MSG_POWERBROADCAST, 7, 0);
  postAgentMessage(MsgLoop::registerMessage(TASKBAR_CREATED_MESSAGE_NAME), 0, 0);
  pump_loop();
  EXPECT_TRUE(log.contains("System is going to sleep\n"));
  EXPECT_TRUE(log.contains("System wake up\n"));
  EXPECT_TRUE(log.contains("Taskbar created, recreate tray icon\n"));
  // One add comes from the start and one from the taskbar message.
  EXPECT_EQ(run.tray.adds, 2);
  postAgentMessage(AGENT_MSG_ENDSESSION, 0, 0);
  runAgentMessageLoop(0);
  EXPECT_FALSE(MsgLoop::isWindow(run.agent().window()));
}

TEST_F(AgentWindow, TheAgentsTimersGoOnWhileAQuestionIsOpen)
{
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  SleepingPrograms programs;
  programs.start(game.folder + "/game.bin");
  // The answer comes only once a check step has run meanwhile.
  static UpdaterAgent *agent;
  agent = &run.agent();
  set_message_box_answer_provider([](const MessageBoxQuestion &) {
    // The count is read before the timer message is posted, so a quick step cannot be missed. If
    // the loop stood still during the question, the count would not rise, the answer would be
    // Cancel and the game's run would never appear.
    const uint32_t before = agent->ticks();
    MsgLoop::post(agent->window(), MSG_TIMER, CHECK_STEP_TIMER, 0);
    const bool ticked = eventually([&] { return agent->ticks() > before; });
    return int(ticked ? MessageBoxButton::Ok : MessageBoxButton::Cancel);
  });
  ASSERT_TRUE(run.tray.pick(0x8100));
  pump_loop();
  EXPECT_TRUE(eventually([&] { return game.runs().size() == 1; }));
  set_message_box_answer_provider(nullptr);
}

TEST_F(AgentWindow, ALaunchersMessageWhileAQuestionIsOpenIsHandledOnceItCloses)
{
  FakeGame game(home, "game"), other(home, "other");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  AgentBus bus;
  ASSERT_TRUE(bus.listen());
  SleepingPrograms programs;
  programs.start(game.folder + "/game.bin");
  // Another game registers while the question is open; its launcher waits
  // for the agent to take the message.
  static const FakeGame *registering;
  // Atomic, so that the value reaches the test whichever thread the provider is called on.
  static std::atomic<bool> registered;
  registering = &other;
  registered = false;
  set_message_box_answer_provider([](const MessageBoxQuestion &) {
    // registerTarget returns only after the launcher has exited, so a true result means the
    // launcher got its answer while the question was still open.
    registered = registering->registerTarget("emberfall");
    return int(MessageBoxButton::Cancel);
  });
  LogCapture log;
  ASSERT_TRUE(run.tray.pick(0x8100));
  // This single pass covers the picked command and the whole question, so the provider has
  // finished when it returns and can be taken away.
  agentLoopPass(bus.messageId(), 0);
  set_message_box_answer_provider(nullptr);
  EXPECT_TRUE(registered);
  // The second target appears only in these later passes, after the question has closed.
  EXPECT_TRUE(eventually([&] {
    agentLoopPass(bus.messageId(), 10);
    return run.agent().targetsCopy().size() == 2;
  })) << log.text();
  // Taking the message during the question and handling it later must not make two of it.
  EXPECT_EQ(log.count("External message"), 1) << log.text();
  EXPECT_TRUE(game.runs().empty());
}

TEST_F(AgentWindow, TheBusTakesNoMessageOfAnotherUser)
{
  // Only root may switch to another user id, which setpriv does below.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to write as another user";
  // Without a runtime folder the bus is a name every user can reach.
  unsetenv("XDG_RUNTIME_DIR");
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  AgentBus bus;
  ASSERT_TRUE(bus.listen());
  LogCapture log;
  // The leading zero byte makes this a Linux abstract socket name, which has no file and so no
  // file permissions to keep users out. The byte sent is 1, the one that quits, so a message
  // wrongly taken would also close the window checked at the end.
  const std::string peer = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"import socket; "
                           "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM); s.connect('\\0jnagent'); "
                           "s.sendall(b'\\x01'); s.recv(1)\" 2>/dev/null";
  std::thread other([&] { (void)!system(peer.c_str()); });
  // A fixed number of passes is made, as there is no handled message to wait for; they also keep
  // the bus served while the peer connects and is refused.
  for (int i = 0; i < 200; i++)
    agentLoopPass(bus.messageId(), 5);
  other.join();
  EXPECT_FALSE(log.contains("External message")) << log.text();
  EXPECT_TRUE(log.contains("Instance message refused from user 65534")) << log.text();
  EXPECT_TRUE(MsgLoop::isWindow(run.agent().window()));
}
