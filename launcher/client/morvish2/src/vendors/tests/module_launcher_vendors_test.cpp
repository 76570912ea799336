/*
 * Runs short scripts against the launcher.vendors module and checks what they print and what they
 * leave behind in the process. The fixture puts a line before each script that binds the module to
 * v, starts the script host and returns the captured log text, in which the tests search for the
 * printed lines. The inputs are environment variables and the Epic texts, both shared by the whole
 * process, so the tests reset them.
 */
#include "epic_integration.h"
#include "log_file.h"
#include "script_host_fixture.h"

#include <gtest/gtest.h>

namespace
{
class LauncherVendorsModule : public ScriptHostTest
{
protected:
  void TearDown() override
  {
    ScriptHostTest::TearDown();
    // The Epic texts outlive the script host, so without this the next test would start with the
    // ones stored here.
    for (int i = 0; i < EPIC_CONFIG_TEXTS; i++)
      epic_configuration()[i].clear();
  }
  std::string run(const std::string &script)
  {
    start({{"script.nut", "let v = require(\"launcher.vendors\")\n" + script}});
    EXPECT_TRUE(init_script());
    return TestLogFile::instance().since();
  }
};
} // namespace

TEST_F(LauncherVendorsModule, SteamStateComesFromTheEnvironment)
{
  struct Case
  {
    const char *name, *value; // the entry set, or none
    const char *printed;
  };
  // "77abc" gives 77 because the leading digits count; the legacy variable alone reports Steam but
  // leaves the id at 0.
  const Case cases[] = {
    {"SteamAppId", "12345", "steam true 12345"},
    {nullptr, nullptr, "steam false 0"},
    {"SteamAppId", "77abc", "steam true 77"},
    {"SteamAppIdLegacy", "5", "steam true 0"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.printed);
    // Both variables go first, so a case sees only its own entry.
    unsetenv("SteamAppId");
    unsetenv("SteamAppIdLegacy");
    if (c.name)
      setenv(c.name, c.value, 1);
    const std::string log = run("print($\"steam {v.is_launched_from_steam()} {v.get_steam_appid()}\\n\")\n");
    EXPECT_NE(log.find(c.printed), std::string::npos) << log;
    // run starts a new host on the next pass, so this one has to end first.
    shutdown_script();
  }
  unsetenv("SteamAppId");
  unsetenv("SteamAppIdLegacy");
}

TEST_F(LauncherVendorsModule, SetEpicApiStoresSixTextsAndABadArgumentStoresNothing)
{
  const std::string log = run("v.setEpicApi(\"Game\", \"prod\", \"sandbox\", \"deploy\", \"client\", \"secret\")\n"
                              "try { v.setEpicApi(\"Other\", \"p2\", 3, \"d2\", \"c2\", \"s2\") }\n"
                              "catch (e) { print($\"error: {e}\\n\") }\n"
                              "try { v.setEpicApi(\"Other\") } catch (e) { print(\"count refused\\n\") }\n"
                              "print($\"epic {v.isEpicLoggedIn()} '{v.getEpicToken()}'\\n\")\n");
  EXPECT_NE(log.find("error: Wrong argument type, expected 'string', got 'integer'"), std::string::npos) << log;
  EXPECT_NE(log.find("count refused"), std::string::npos) << log;
  EXPECT_NE(log.find("epic false ''"), std::string::npos) << log;
  // The refused calls come after the good one, so finding "Game" and "prod" here shows that
  // "Other" and "p2" were not stored before the integer 3 was rejected.
  const std::string expected[EPIC_CONFIG_TEXTS] = {"Game", "prod", "sandbox", "deploy", "client", "secret"};
  for (int i = 0; i < EPIC_CONFIG_TEXTS; i++)
    EXPECT_EQ(epic_configuration()[i], expected[i]) << i;
}
