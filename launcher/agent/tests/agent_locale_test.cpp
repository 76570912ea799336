// The LOCALE table built into the program, its lookups and the menu order
// it carries.
#include "agent_locale.h"
#include "agent_resources.h"
#include "tray_menu.h"

#include <logCapture.h>

#include <gtest/gtest.h>

// Tests the texts and pictures built into the program. initAgentLocale picks the language for the
// whole process, and localizedText then answers from the loaded table, so the tests choose a
// language before they look anything up. Lookups fall back to English for an untranslated text and
// to the key itself for an unknown one. The menu order is built from the same table, and the
// resource test loads the raw entries by name and as a file on disk.
TEST(AgentLocale, TheTableHoldsEveryKeyWithItsEnglishText)
{
  ASSERT_TRUE(initAgentLocale("English"));
  struct Case
  {
    const char *key, *text;
  } cases[] = {
    {"menu/exit", "Exit"},
    {"menu/settings", "Options..."},
    {"settings/name", "Brannoc.Net Updater"},
    {"settings/desc", "This application periodically checks for updates for Brannoc.Net games. When new update is found, "
                      "Brannoc.Net Updater launch game launcher in background"},
    {"settings/targets_none", "Nothing to check updates for"},
    {"settings/targets", "Checking updates for:"},
    {"settings/ok", "OK"},
    {"settings/language", "Language:"},
    {"settings/interval", "Check for updates:"},
    {"settings/check_default", "Default"},
    {"settings/check_once", "Once when app starts"},
    {"settings/check_10m", "Every 10 min"},
    {"settings/check_15m", "Every 15 min"},
    {"settings/check_30m", "Every 30 min"},
    {"settings/check_1h", "Every hour"},
    {"settings/check_2h", "Every 2 hours"},
    {"settings/check_3h", "Every 3 hours"},
    {"settings/check_6h", "Every 6 hours"},
    {"settings/check_12h", "Every 12 hours"},
    {"settings/last_check", "Last check"},
    {"settings/stop_check", "Don't check updates for this game"},
    {"settings/logs", "Application logs..."},
    {"settings/run_with_windows", "Run application when you log in"},
    {"settings/run_with_windows_warn", "Turning off this checkbox will stop automatic update of all games"},
    {"game/vantorra", "Vantorra"},
    {"menu/order0", "vantorra"},
    {"mb/running", "Some applications are already running in game folder:"},
    {"mb/running_warn", "If you run launcher, some of these applications may be closed."},
    {"mb/running_ask", "Run launcher?"},
    {"mb/del_target", "Are you sure you want to turn off autoupdate of {path}?"},
    {"mb/launcher_lost", "File {path} not found"},
    {"mb/launcher_error", "Couldn't run {path}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(localizedText(c.key), c.text) << c.key;
  // The wording of these two is left open. A missing key would come back as itself, so any other
  // answer proves that the table has it.
  for (const char *key : {"settings/name_kz", "settings/copyright"})
    EXPECT_NE(localizedText(key), key);
  // The order is built from the loaded table, so the language must be set first. Every project it
  // lists needs a display name, or its menu entry would be blank.
  MenuOrder order;
  order.build();
  EXPECT_EQ(order.size(), 15u);
  for (uint32_t n = 0; n < 15; n++)
  {
    std::string project;
    ASSERT_TRUE(order.projectAt(n, project));
    EXPECT_FALSE(gameDisplayName(project).empty()) << project;
  }
}

TEST(AgentLocale, TheChosenLanguageIsLoadedAndAMissingKeyShowsAsItself)
{
  ASSERT_TRUE(initAgentLocale("Russian"));
  EXPECT_EQ(localizedText("menu/exit"), "Выход");
  // Not translated yet: the English text.
  EXPECT_EQ(localizedText("settings/ok"), "OK");
  // Loading another language replaces the one before, and going back to English below must not
  // leave German texts behind.
  ASSERT_TRUE(initAgentLocale("German"));
  EXPECT_EQ(localizedText("menu/exit"), "Beenden");
  ASSERT_TRUE(initAgentLocale("English"));
  EXPECT_EQ(localizedText("menu/exit"), "Exit");
  {
    // The same unknown key is asked for twice but logged once, so a text that is looked up again
    // and again can't flood the log.
    LogCapture log;
    EXPECT_EQ(localizedText("menu/nothing_here"), "menu/nothing_here");
    EXPECT_EQ(localizedText("menu/nothing_here"), "menu/nothing_here");
    EXPECT_EQ(log.count("no key 'menu/nothing_here' in localization table"), 1);
  }
  EXPECT_EQ(localizedTextWithPath("mb/launcher_lost", "path", "/games/a b/launcher"), "File /games/a b/launcher not found");
  EXPECT_EQ(localizedTextWithPath("mb/del_target", "path", "\n/g"), "Are you sure you want to turn off autoupdate of \n/g?");
  // Only a placeholder with the given name is filled in: here the name is other, so {path} stays
  // in the text as it is.
  EXPECT_EQ(localizedTextWithPath("mb/launcher_lost", "other", "x"), "File {path} not found");
  EXPECT_EQ(agentDisplayName(), "Brannoc.Net Updater");
}

TEST(AgentResources, ThePicturesAndTheTableAreBuiltIn)
{
  for (const char *name : {"LOCALE", "APP_ICON", "APP_ICON_WHITE", "LANGUAGE_EN", "LANGUAGE_TZH", "LANGUAGE_JP"})
  {
    OvBytes bytes;
    EXPECT_TRUE(loadRcDataResource(name, bytes)) << name;
    // The size check catches a resource that is found by name but holds next to nothing.
    EXPECT_GT(bytes.size(), 8u) << name;
  }
  LogCapture log;
  OvBytes none;
  EXPECT_FALSE(loadRcDataResource("LANGUAGE_XX", none));
  EXPECT_TRUE(log.contains("Couldn't load resource LANGUAGE_XX"));
  const std::string file = agent_resource_file("APP_ICON_WHITE");
  ASSERT_FALSE(file.empty());
  // A second request gives the same path, so callers share one file until
  // remove_agent_resource_files deletes it.
  EXPECT_EQ(agent_resource_file("APP_ICON_WHITE"), file);
  remove_agent_resource_files();
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}
