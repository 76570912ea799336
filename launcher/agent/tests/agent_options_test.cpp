// The Options window's model: its controls in order, what OK applies, and
// the links of its rows.
#include "agent_autorun.h"
#include "agent_bus.h"
#include "agent_languages.h"
#include "agent_locale.h"
#include "agent_main.h"
#include "agent_messages.h"
#include "agent_test_kit.h"
#include "options_window.h"

#include <ov_file.h>
#include <ov_hangable.h>
#include <wholeFile.h>

#include <eventually.h>
#include <logCapture.h>
#include <osApiWrappers/kvl_shellExecute.h>
#include <util/kvl_log.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Tests the Options window through its model, without a display: the tests read its list of
// controls and call the methods that stand for clicks and keys. Some tests open an OptionsWindow
// directly on a table of targets. Others start a whole AgentRun and open the window by posting
// AGENT_MSG_OPTIONS, which takes effect once pump_loop has run the message loop. Choices are held
// in the window until OK applies them to the settings, the settings file, the autorun entry and
// the language.
typedef OptionsControlKind K;

std::vector<K> kinds(const std::vector<OptionsControl> &controls)
{
  std::vector<K> out;
  for (const OptionsControl &c : controls)
    out.push_back(c.kind);
  return out;
}

// Gives null when no control has that kind, and otherwise a pointer into the caller's vector,
// which is valid only while that vector is unchanged.
const OptionsControl *first_of(const std::vector<OptionsControl> &controls, K kind)
{
  for (const OptionsControl &c : controls)
    if (c.kind == kind)
      return &c;
  return nullptr;
}

class AgentOptions : public ::testing::Test
{
protected:
  // The language is shared by the whole process and a test may leave another one loaded, so
  // English is set again before the texts are compared.
  void SetUp() override { ASSERT_TRUE(initAgentLocale("English")); }
  AgentHome home;
  ScriptedBoxes boxes;
};
} // namespace

TEST_F(AgentOptions, TheControlsComeInTheWindowsOrderWithTheCurrentChoices)
{
  // 1800000 ms is 30 x 60 x 1000, the half-hour entry of the interval box.
  AgentSettings settings{"Klingon", 1800000, true};
  OptionsWindow options(settings, OvPath(KV_AGENT_PROGRAM), nullptr);
  options.open(TargetEntries());
  ASSERT_TRUE(options.isOpen());
  std::vector<OptionsControl> controls = options.controls();
  EXPECT_EQ(kinds(controls), (std::vector<K>{K::AppIcon, K::Header, K::LanguageLabel, K::LanguageBox, K::IntervalLabel,
                               K::IntervalBox, K::AutorunBox, K::AutorunWarning, K::TargetsHeading, K::LogIcon,
                               K::LogLink, K::OkButton}));
  EXPECT_EQ(first_of(controls, K::TargetsHeading)->text, "Nothing to check updates for");
  EXPECT_EQ(first_of(controls, K::Header)->text.find("Brannoc.Net Updater 1.0.58   "), 0u);
  // A language the table lacks selects English; 30 minutes is its own entry.
  EXPECT_EQ(first_of(controls, K::LanguageBox)->text, "English");
  EXPECT_EQ(first_of(controls, K::IntervalBox)->text, "Every 30 min");
  EXPECT_FALSE(options.autorunChecked());
  EXPECT_EQ(options.languageItems().size(), 19u);
  EXPECT_EQ(options.languageItems()[15], "简体中文");
  EXPECT_EQ(options.intervalItems().size(), 10u);

  TargetEntries table;
  for (const char *folder : {"/g/checked", "/g/new"})
  {
    AgentTarget t;
    t.project = "p";
    t.icon = std::string(folder) + ".png";
    // A time of 0 means that the target was never checked. Its row then has no LastCheckLink, so
    // the expected list below has five controls for the first target and four for the second.
    t.lastCheck = std::string(folder) == "/g/checked" ? 1781625600 : 0;
    putTarget(table, OvPath(folder), std::move(t));
  }
  // Opening again while open brings the rows of the new copy.
  options.open(table);
  controls = options.controls();
  EXPECT_EQ(first_of(controls, K::TargetsHeading)->text, "Checking updates for:");
  std::vector<std::pair<K, std::string>> rows;
  // Controls outside the target rows have a negative row. The last-check text is cut to its first
  // ten characters, "Last check", because the time after it depends on the time zone.
  for (const OptionsControl &c : controls)
    if (c.row >= 0)
      rows.push_back({c.kind, c.kind == K::LastCheckLink ? c.text.substr(0, 10) : c.text});
  EXPECT_EQ(rows, (std::vector<std::pair<K, std::string>>{{K::RowIcon, "/g/checked.png"}, {K::FolderLink, "/g/checked"},
                    {K::Cross, OPTIONS_CROSS}, {K::StopCheckLink, "Don't check updates for this game"},
                    {K::LastCheckLink, "Last check"}, {K::RowIcon, "/g/new.png"}, {K::FolderLink, "/g/new"},
                    {K::Cross, OPTIONS_CROSS}, {K::StopCheckLink, "Don't check updates for this game"}}));
  options.pressEscape();
  EXPECT_FALSE(options.isOpen());
}

TEST_F(AgentOptions, NoTextOfTheWindowNamesAnotherSystemInAnyLanguage)
{
  AgentSettings settings{"English", 0, false};
  OptionsWindow options(settings, OvPath(KV_AGENT_PROGRAM), nullptr);
  TargetEntries table;
  AgentTarget target;
  target.project = "vantorra";
  target.lastCheck = 1781625600;
  putTarget(table, OvPath("/g/vantorra"), std::move(target));
  for (const LanguageInfo &language : agentLanguages)
  {
    // The language must be loaded before the window opens, so that its controls are made with the
    // texts of that language.
    ASSERT_TRUE(initAgentLocale(language.name));
    options.open(table);
    for (const OptionsControl &c : options.controls())
      EXPECT_EQ(c.text.find("Windows"), std::string::npos) << language.name << ": " << c.text;
    options.close();
  }
  ASSERT_TRUE(initAgentLocale("English"));
}

TEST_F(AgentOptions, OkAppliesTheChoicesAndAnUnchangedIntervalPostsNothing)
{
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  AgentSettings &settings = run.settings;
  // Autorun is switched on first, so that unticking the box has an entry to remove and the later
  // check of the run value means something.
  ASSERT_TRUE(setAutorun(true, OvPath(KV_AGENT_PROGRAM)));
  OptionsWindow &options = run.agent().optionsWindow();
  postAgentMessage(AGENT_MSG_OPTIONS, 0, 0);
  pump_loop();
  ASSERT_TRUE(options.isOpen());
  // The choices are indexes into the lists: interval 3 becomes 1800000 ms and language 1 becomes
  // Russian. Nothing is applied before pressOk.
  options.chooseInterval(3);
  options.checkAutorun(false);
  options.chooseLanguage(1);
  options.pressOk();
  EXPECT_FALSE(options.isOpen());
  EXPECT_EQ(settings.checkInterval, 1800000u);
  EXPECT_EQ(settings.language, "Russian");
  EXPECT_TRUE(settings.autorunOff);
  EXPECT_FALSE(isRunValuePresent(AUTORUN_VALUE_NAME));
  const std::string text = read_file(home.settingsFile());
  EXPECT_NE(text.find("check:t=\"31m\""), std::string::npos) << text;
  EXPECT_NE(text.find("autorun_off:b=yes"), std::string::npos) << text;
  EXPECT_NE(text.find("language:t=\"Russian\""), std::string::npos) << text;
  // The texts are reloaded, the tray's too; the agent re-arms its timer.
  EXPECT_EQ(localizedText("menu/exit"), "Выход");
  // OK only posts its news to the agent. The tray menu is rebuilt and the timer armed when the
  // loop handles it, so both are checked after this pass.
  pump_loop();
  EXPECT_EQ(run.tray.items.back().text, "Выход");
  EXPECT_TRUE(run.agent().intervalTimerArmed());

  // The choice already in force changes nothing.
  postAgentMessage(AGENT_MSG_OPTIONS, 0, 0);
  pump_loop();
  EXPECT_EQ(options.intervalChoice(), 3);
  // The capture starts once the window is open, so it holds only what OK itself causes. A changed
  // interval would be logged and would arm the timer anew.
  LogCapture log;
  options.pressOk();
  pump_loop();
  EXPECT_FALSE(log.contains("Check updates")) << log.text();
  EXPECT_FALSE(log.contains("Set update timer")) << log.text();
  ASSERT_TRUE(initAgentLocale("English"));
}

TEST_F(AgentOptions, StoppingTheChecksAsksFirstAndTheLastTargetAppliesTheChoicesBeforeItGoes)
{
  FakeGame one(home, "one"), two(home, "two");
  ASSERT_TRUE(one.registerTarget("vantorra"));
  ASSERT_TRUE(two.registerTarget("emberfall"));
  // The archive names config.blk as the launcher's configuration, which is the file where the
  // switch-off of the background update is looked for below.
  two.writeArchive({{"settings.blk", "config:t=\"config.blk\"\n"}});
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  OptionsWindow &options = run.agent().optionsWindow();
  postAgentMessage(AGENT_MSG_OPTIONS, 0, 0);
  pump_loop();
  ASSERT_EQ(options.rows().size(), 2u);

  // Cancel has to leave both the target files and the agent's table alone.
  boxes.answers = {MessageBoxButton::Cancel};
  options.confirmStopCheck(1);
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].text, "Are you sure you want to turn off autoupdate of \n" + two.folder + "?");
  EXPECT_EQ(boxes.asked[0].caption, "Brannoc.Net Updater");
  EXPECT_EQ(boxes.asked[0].buttons, 2);
  EXPECT_EQ(home.targetFiles().size(), 2u);
  EXPECT_EQ(run.agent().targetsCopy().size(), 2u);

  // This time the removal goes through: the file, the agent's copy and the window's row all go,
  // and the launcher's own background update is switched off.
  options.confirmStopCheck(1);
  EXPECT_EQ(home.targetFiles().size(), 1u);
  EXPECT_EQ(run.agent().targetsCopy().size(), 1u);
  ASSERT_EQ(options.rows().size(), 1u);
  EXPECT_EQ(options.rows()[0].folder, OvPath(one.folder));
  EXPECT_NE(read_file(two.folder + "/config.blk").find("bg_update:b=no"), std::string::npos);
  // While a target is left, stopping another one saves no settings, so the file must not exist
  // yet. This makes its appearance after the last removal meaningful.
  EXPECT_FALSE(ov_file_exists(OvPath(home.settingsFile())));

  // The last one: the other choices are saved first.
  options.chooseInterval(1);
  // The remaining game has moved up to row 0. OK is not pressed, so the 10m found in the file
  // comes from the removal of the last target.
  options.confirmStopCheck(0);
  EXPECT_TRUE(home.targetFiles().empty());
  EXPECT_TRUE(options.rows().empty());
  EXPECT_NE(read_file(home.settingsFile()).find("check:t=\"10m\""), std::string::npos);
  EXPECT_TRUE(options.isOpen());
}

TEST_F(AgentOptions, StoppingTheChecksOfTheLastTargetQuitsTheAgent)
{
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  // The bus listens inside the test, so the agent's broadcast comes back to its own process as a
  // launcher's message would.
  AgentBus bus;
  ASSERT_TRUE(bus.listen());
  OptionsWindow &options = run.agent().optionsWindow();
  postAgentMessage(AGENT_MSG_OPTIONS, 0, 0);
  pump_loop();
  LogCapture log;
  options.confirmStopCheck(0);
  EXPECT_TRUE(home.targetFiles().empty());
  // The agent's own broadcast of "no target left" reaches it: reload, quit.
  EXPECT_TRUE(eventually([&] {
    // The message arrives through a socket, so one pass may not be enough. The loop is run until
    // the agent's window is gone, which is the sign that it has quit.
    agentLoopPass(bus.messageId(), 10);
    return !MsgLoop::isWindow(run.agent().window());
  })) << log.text();
  EXPECT_TRUE(log.contains("received, 1\n")) << log.text();
  EXPECT_TRUE(run.agent().targetsCopy().empty());
}

TEST_F(AgentOptions, TheLinksRunTheLauncherAndOpenTheLogFolder)
{
  FakeGame game(home, "game");
  // The parameters contain a quoted blank to show that they are split as a shell would: "a b" must
  // reach the launcher as one argument.
  ASSERT_TRUE(game.registerTarget("vantorra", "-", "-login \"a b\""));
  // The script takes the place of the desktop's opener and appends its first argument to a file
  // beside itself, which shows what would have been opened.
  const std::string opener = home.dir.write("opener.sh", "#!/bin/sh\necho \"$1\" >> \"$0.opened\"\n");
  chmod(opener.c_str(), 0755);
  set_shell_open_program(opener.c_str());
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  OptionsWindow &options = run.agent().optionsWindow();
  postAgentMessage(AGENT_MSG_OPTIONS, 0, 0);
  pump_loop();
  options.clickFolderLink(0);
  ASSERT_TRUE(eventually([&] { return !game.runs().empty(); }));
  // By hand: its parameters, without the background one.
  EXPECT_EQ(game.runs()[0], (std::vector<std::string>{game.folder, "-login", "a b"}));
  EXPECT_TRUE(boxes.asked.empty());
  // The log folder opens in the desktop's file manager.
  mkdir(home.at("logs").c_str(), 0700);
  // The link opens the folder of the current log file, so a log has to be started first. With
  // logs/agent.txt the opener must be given logs.
  start_classic_debug_system(home.at("logs/agent.txt").c_str());
  options.clickLogLink();
  // The opener makes its record before it writes the line: the line is waited for.
  EXPECT_TRUE(eventually([&] { return !read_file(opener + ".opened").empty(); }));
  EXPECT_EQ(read_file(opener + ".opened"), home.at("logs") + "\n");
  // Back to no log file, or the next line would make the folder again.
  start_classic_debug_system(nullptr);
  // The opener is a setting of the whole process and the script goes away with the home folder, so
  // it is reset for the tests that follow.
  set_shell_open_program(nullptr);
}
