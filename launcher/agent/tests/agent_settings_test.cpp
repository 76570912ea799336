// The settings file, the interval table as read and as written, and the
// interface language.
#include "agent_languages.h"
#include "agent_settings.h"
#include "agent_test_kit.h"

#include <logCapture.h>
#include <wholeFile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Checks the agent's settings in two layers: the conversions between interval ids, milliseconds
// and language names, and the file that carries them. The file tests write a text into the test
// home, load it, and compare both the resulting fields and the captured log. A rejected value must
// leave a default and a log line behind. Reading and writing ids are tested apart because the two
// are deliberately not inverse. LANG and the home's folders come from the process environment, so
// each file test makes its AgentHome first.
AgentSettings loaded_from(const AgentHome &home, const std::string &text)
{
  home.dir.write("data/Brannoc/TessAgent/jnagent.blk", text);
  AgentSettings s;
  loadAgentSettings(s);
  return s;
}
} // namespace

TEST(AgentIntervals, EachIdReadsAndLogsAsItsRowSaysAndUnknownIdsChangeNothing)
{
  struct Case
  {
    const char *id;
    uint32_t interval;
    const char *line;
  } cases[] = {
    {"default", 0, "Check updates default (each 2 hours)"},
    {"10m", 600000, "Check updates each 10 minutes"},
    {"15m", 900000, "Check updates each 15 minutes"},
    {"30m", 0, "Check updates default (each 2 hours)"},
    {"31m", 1800000, "Check updates each 30 minutes"},
    {"1h", 3600000, "Check updates each 1 hours"},
    {"2h", 7200000, "Check updates each 2 hours"},
    {"3h", 10800000, "Check updates each 3 hours"},
    {"6h", 21600000, "Check updates each 6 hours"},
    {"12h", 43200000, "Check updates each 12 hours"},
    {"once", CHECK_INTERVAL_ONCE, "Check updates once"},
    {"2H", 123, "Unsupported check interval value 2H"},
    {"", 123, "Unsupported check interval value "},
  };
  // The interval starts at 123, which no row yields by parsing, so the last two rows show that an
  // unknown id leaves the field alone. Ids are case-sensitive: "2h" gives 7200000, "2H" nothing.
  for (const Case &c : cases)
  {
    LogCapture log;
    AgentSettings s{"English", 123, false};
    parseCheckInterval(s, c.id);
    EXPECT_EQ(s.checkInterval, c.interval) << c.id;
    // The line feed pins the end of the line: without it the empty id's text would also match a
    // message that names some other id.
    EXPECT_TRUE(log.contains(std::string(c.line) + "\n")) << c.id << ": " << log.text();
  }
}

TEST(AgentIntervals, WrittenIdsAreNotTheMirrorOfTheReadOnes)
{
  struct Case
  {
    uint32_t interval;
    const char *id;
  } cases[] = {{0, "default"}, {600000, "10m"}, {900000, "15m"}, {1800000, "31m"}, {3600000, "1h"}, {7200000, "2h"},
    {10800000, "3h"}, {21600000, "6h"}, {43200000, "12h"}, {CHECK_INTERVAL_ONCE, "once"}, {1234, "default"}};
  // 1800000 is written as "31m" because "30m" reads as 0, the default. A value without a row, such
  // as 1234, is written as "default".
  for (const Case &c : cases)
    EXPECT_STREQ(checkIntervalToString(c.interval), c.id) << c.interval;
  EXPECT_EQ(checkIntervalMs(0), DEFAULT_CHECK_INTERVAL_MS);
  EXPECT_EQ(checkIntervalMs(600000), 600000u);
  // Every choice of the Options window reads back as the value it writes.
  for (const CheckIntervalChoice &choice : checkIntervalChoices)
  {
    AgentSettings s{"English", 0, false};
    parseCheckInterval(s, choice.id);
    // A choice the parser did not know would leave 0 and come back as "default", so a misspelt id
    // in the table fails here.
    EXPECT_STREQ(checkIntervalToString(s.checkInterval), choice.id);
  }
}

TEST(AgentLanguages, TheUserInterfaceLanguageIsTheFirstRowOfItsPrimaryLanguage)
{
  struct Case
  {
    int primary;
    const char *name;
  } cases[] = {{0x09, "English"}, {0x19, "Russian"}, {0x04, "Chinese"}, {0x7C04, "Chinese"}, {0x1A, "Serbian"},
    {0x22, "Ukrainian"}, {0x2A, "English"}, {0x7F, "English"}, {0x11, "Japanese"}};
  for (const Case &c : cases)
    EXPECT_EQ(userUiLanguageName(c.primary), c.name) << c.primary;
  AgentHome home;
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(userUiLanguageName(), "German");
  // The variable belongs to the whole process, so it must not outlast the check that needs it.
  unsetenv("LANG");
  EXPECT_TRUE(isSupportedLanguage("TChinese"));
  EXPECT_FALSE(isSupportedLanguage("HChinese"));
  // Names are compared with their case.
  EXPECT_FALSE(isSupportedLanguage("english"));
}

TEST(AgentSettingsFile, AMissingBrokenOrHugeFileLeavesTheDefaults)
{
  AgentHome home;
  setenv("LANG", "ru_RU.UTF-8", 1);
  {
    LogCapture log;
    // Every field starts away from its default, so the checks below prove that loading resets the
    // fields even when there is no file.
    AgentSettings s{"French", 5, true};
    loadAgentSettings(s);
    EXPECT_EQ(s.language, "Russian");
    EXPECT_EQ(s.checkInterval, 0u);
    EXPECT_FALSE(s.autorunOff);
    EXPECT_TRUE(log.contains("File " + home.settingsFile() + " doesn't exist"));
  }
  // The first text has two good keys before the syntax error, and neither may be taken: the
  // language stays Russian and the interval 0, not 600000. The second includes a device that never
  // ends, so following it would not return. The third is 14 bytes over the limit, the key and its
  // quotes coming on top of the filling.
  const std::string broken[] = {"language:t=\"English\"\ncheck:t=\"10m\"\n{{{", "include \"/dev/zero\"\n",
    "language:t=\"" + std::string(MAX_SETTINGS_FILE_BYTES, 'x') + "\"\n"};
  for (const std::string &text : broken)
  {
    LogCapture log;
    const AgentSettings s = loaded_from(home, text);
    EXPECT_EQ(s.language, "Russian");
    EXPECT_EQ(s.checkInterval, 0u);
    EXPECT_TRUE(log.contains("Couldn't load " + home.settingsFile())) << log.text();
  }
  unsetenv("LANG");
}

TEST(AgentSettingsFile, WhatAFileHoldsBadlyKeepsTheDefaultWithItsLine)
{
  AgentHome home;
  struct Case
  {
    const char *text;
    const char *language;
    uint32_t interval;
    bool autorunOff;
    const char *line;
  } cases[] = {
    {"language:t=\"German\"\ncheck:t=\"1h\"\nautorun_off:b=yes\n", "German", 3600000, true, "App language German"},
    {"language:t=\"english\"\n", "English", 0, false, "Unsupported language name english"},
    {"language:t=\"HChinese\"\n", "English", 0, false, "Unsupported language name HChinese"},
    {"check:t=\"30m\"\n", "English", 0, false, "Check updates default (each 2 hours)"},
    {"check:t=\"2H\"\n", "English", 0, false, "Unsupported check interval value 2H"},
    {"check:t=\"once\"\nautorun_off:i=1\n", "English", CHECK_INTERVAL_ONCE, false, "Check updates once"},
    // What the launcher writes: one line, no line feed.
    {"language:t=\"Polish\"", "Polish", 0, false, "App language Polish"},
  };
  // Each key is judged by itself: a bad language or interval does not make the whole file fail. In
  // the "once" row autorun_off has the integer type, so it stays false while the interval is still
  // taken.
  for (const Case &c : cases)
  {
    LogCapture log;
    const AgentSettings s = loaded_from(home, c.text);
    EXPECT_EQ(s.language, c.language) << c.text;
    EXPECT_EQ(s.checkInterval, c.interval) << c.text;
    EXPECT_EQ(s.autorunOff, c.autorunOff) << c.text;
    EXPECT_TRUE(log.contains(c.line)) << c.text << ": " << log.text();
  }
}

TEST(AgentSettingsFile, SavingWritesTheThreeKeysInAFreshFileAndReadsBack)
{
  AgentHome home;
  home.dir.write("data/Brannoc/TessAgent/jnagent.blk", "language:t=\"German\"\ncheck:t=\"30m\"\nother:i=5\n");
  AgentSettings s;
  loadAgentSettings(s);
  struct stat before;
  ASSERT_EQ(stat(home.settingsFile().c_str(), &before), 0);
  s.autorunOff = true;
  ASSERT_TRUE(saveAgentSettings(s));
  const std::string text = read_file(home.settingsFile());
  EXPECT_NE(text.find("language:t=\"German\""), std::string::npos) << text;
  // "30m" was loaded as 0, and 0 is written as "default", so the old id does not survive a save.
  EXPECT_NE(text.find("check:t=\"default\""), std::string::npos) << text;
  EXPECT_NE(text.find("autorun_off:b=yes"), std::string::npos) << text;
  // Only the known keys are written; what else the old file held is lost.
  EXPECT_EQ(text.find("other"), std::string::npos) << text;
  // A new file took the old one's name: a reader never sees it half written.
  struct stat after;
  ASSERT_EQ(stat(home.settingsFile().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(home.targetFiles().size(), 0u);
  // This id must survive the round trip: 1800000 written as "30m" would be read back as 0.
  parseCheckInterval(s, "31m");
  ASSERT_TRUE(saveAgentSettings(s));
  AgentSettings again;
  loadAgentSettings(again);
  EXPECT_EQ(again.checkInterval, 1800000u);
  EXPECT_TRUE(again.autorunOff);
  EXPECT_EQ(again.language, "German");

  // A data folder that cannot be made: the settings stay in force, unsaved.
  setenv("XDG_DATA_HOME", home.at("data/Brannoc/TessAgent/jnagent.blk").c_str(), 1);
  LogCapture log;
  // The data home now names the settings file itself, and no folder can be made below a regular
  // file.
  EXPECT_FALSE(saveAgentSettings(s));
  EXPECT_TRUE(log.contains("Couldn't write ")) << log.text();
}
