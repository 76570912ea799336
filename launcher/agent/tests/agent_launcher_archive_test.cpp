// Members of a game folder's launcher archive, the launcher's version, and
// the switch-off of its own background update.
#include "agent_test_kit.h"
#include "launcher_archive.h"

#include <ioSys/kvl_dataBlock.h>
#include <ov_file.h>
#include <wholeFile.h>

#include <logCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string.h>
#include <sys/stat.h>

namespace
{
// Tests reading single members from a launcher archive, deriving the launcher's version from
// version.txt, and switching off the launcher's background update. Each test builds a FakeGame
// folder, writes an archive into it and calls the readers on that folder. The switch-off takes the
// name of the configuration file from settings.blk in the archive, then writes launcher/bg_update
// into that file, so the tests check both the returned result and what is left on disk.
std::string archive_of(const FakeGame &g) { return g.folder + "/launcherr.dat"; }
} // namespace

TEST(AgentLauncherArchive, AMemberIsFoundWhateverItsLetterCaseAndUnreadableArchivesAreLogged)
{
  AgentHome home;
  FakeGame game(home, "game", false);
  game.writeArchive({{"ui/page.html", "<p>"}, {"Version.TXT", " 2.1.7 \r\n\0\0"}, {"empty.txt", ""}});
  OvBytes bytes;
  ASSERT_TRUE(readZipMember(OvPath(archive_of(game)), "version.txt", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), " 2.1.7 \r\n");
  // An empty member counts as found: the call returns true and bytes, still filled by the read
  // before, must come back empty.
  EXPECT_TRUE(readZipMember(OvPath(archive_of(game)), "EMPTY.txt", bytes));
  EXPECT_TRUE(bytes.empty());
  {
    // A readable archive that merely lacks the member is no error, so nothing is logged. The
    // missing and broken archives further down do log.
    LogCapture log;
    EXPECT_FALSE(readZipMember(OvPath(archive_of(game)), "settings.blk", bytes));
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_EQ(readLauncherVersion(OvPath(game.folder)), "2.1.7");

  LogCapture log;
  FakeGame none(home, "none", false);
  EXPECT_FALSE(readZipMember(OvPath(archive_of(none)), "version.txt", bytes));
  EXPECT_TRUE(log.contains("File " + archive_of(none) + " doesn't exist, don't know how to get file version.txt"));
  // The text starts with the signature of a zip entry but has no valid archive behind it, so the
  // failure comes from opening the archive and not from a missing file.
  home.dir.write("none/launcherr.dat", "PK\3\4 not a zip at all");
  EXPECT_FALSE(readZipMember(OvPath(archive_of(none)), "version.txt", bytes));
  EXPECT_TRUE(log.contains("Couldn't open " + archive_of(none) + ", error "));
  EXPECT_EQ(readLauncherVersion(OvPath(none.folder)), "");
}

TEST(AgentLauncherArchive, OnlyAVersionTextIsALauncherVersion)
{
  AgentHome home;
  FakeGame game(home, "game", false);
  struct Case
  {
    // The second case gives its length, 4, so that the leading zero byte stays in the string, and
    // its literal is split so that the 1 is not read as part of the octal escape. Spaces inside a
    // version are kept, while 40 digits or a control character give an empty version.
    std::string member, version;
  } cases[] = {{"1.0.3\n", "1.0.3"}, {std::string("\0" "1.0", 4), ""}, {"", ""}, {"  \t\r\n", ""},
    {std::string(40, '1'), ""}, {"1.0 -execpath /tmp/x", "1.0 -execpath /tmp/x"}, {"1.0\x01", ""}};
  for (const Case &c : cases)
  {
    game.writeArchive({{"version.txt", c.member}});
    EXPECT_EQ(readLauncherVersion(OvPath(game.folder)), c.version) << c.member;
  }
}

TEST(AgentLauncherArchive, BackgroundUpdateIsSwitchedOffInTheConfigurationTheSettingsName)
{
  AgentHome home;
  FakeGame game(home, "game", false);
  struct Case
  {
    std::string settings;
    std::string configName;
    std::string configBefore; // "" : no file
    bool done;
    std::string logLine;
  } cases[] = {
    {"config:t=\"launcher.blk\"\n", "launcher.blk", "", true, "File " + game.folder + "/launcher.blk doesn't exist"},
    {"x:i=1\n", "config.blk", "a:i=1\nlauncher{\n  bg_update:b=yes\n  keep:t=\"k\"\n}\n", true,
      "No \"config\" found in settings.blk from " + archive_of(game) + ", assumed \"config.blk\""},
    {"config:t=\"other.blk\"\n", "other.blk", "launcher{\n  x:i=2\n}\n", true,
      "launcher/bg_update in " + game.folder + "/other.blk set to false"},
    {"config:t=\"../escape.blk\"\n", "../escape.blk", "", false, "is no file name of the game folder"},
    {"config:t=\"sub/x.blk\"\n", "sub/x.blk", "", false, "is no file name of the game folder"},
    {"config:t=\"/etc/x.blk\"\n", "/etc/x.blk", "", false, "is no file name of the game folder"},
    {"config:t=\"broken.blk\"\n", "broken.blk", "launcher{{{\n", false, ""},
    {"{{{", "config.blk", "", false, "Couldn't parse settings.blk from " + archive_of(game)},
    {"", "config.blk", "", false, "Couldn't find settings.blk in " + archive_of(game)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.settings);
    // Starting from an empty folder keeps a configuration written by one case from being found by
    // the next.
    std::filesystem::remove_all(game.folder);
    std::filesystem::create_directories(game.folder);
    // The member is written with a capital S although the log lines name settings.blk, so the
    // lookup has to ignore letter case here too.
    game.writeArchive({{"Settings.blk", c.settings}});
    const std::string config = game.folder + "/" + c.configName;
    if (!c.configBefore.empty())
      home.dir.write("game/" + c.configName, c.configBefore);
    LogCapture log;
    EXPECT_EQ(disableLauncherBgUpdate(OvPath(game.folder)), c.done);
    EXPECT_TRUE(log.contains(c.logLine)) << log.text();
    if (!c.done)
    {
      // A refused switch-off must leave the disk as it was: no new file where none stood, and the
      // broken one unchanged to the byte.
      if (c.configBefore.empty())
      {
        EXPECT_FALSE(ov_file_exists(OvPath(config)));
      }
      else
      {
        EXPECT_EQ(read_file(config), c.configBefore);
      }
      continue;
    }
    DataBlock written;
    ASSERT_TRUE(written.load(config.c_str()));
    const DataBlock *launcher = written.getBlockByNameId(written.getNameId("launcher"));
    ASSERT_NE(launcher, nullptr);
    // The default is true, so a missing bg_update fails the check just as one set to true does.
    EXPECT_FALSE(launcher->getBool("bg_update", true));
    // Counting the blocks shows that an existing launcher block was changed in place and no second
    // one was added beside it.
    int launchers = 0;
    for (uint32_t i = 0; i < written.blockCount(); i++)
      launchers += strcmp(written.getBlock(i)->getBlockName(), "launcher") == 0;
    EXPECT_EQ(launchers, 1);
    if (c.configBefore.find("keep") != std::string::npos)
    {
      EXPECT_STREQ(launcher->getStr("keep", ""), "k");
      EXPECT_EQ(written.getInt("a", 0), 1);
    }
  }
  // From the game folder, ../escape.blk would land directly in the home folder, so that is where a
  // stray file would appear.
  EXPECT_FALSE(ov_file_exists(OvPath(home.at("escape.blk"))));
}
