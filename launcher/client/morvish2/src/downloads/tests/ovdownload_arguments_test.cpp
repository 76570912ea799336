/*
 * Runs one-line Quirrel calls on the dl module through LauncherScriptRun and checks what each
 * prints. A table pairs badly formed calls with the error text they must raise. Well-formed calls
 * follow, and the log must then show no sign of started work.
 */
#include "launcher_script_run.h"

#include <gtest/gtest.h>

// Types and counts are checked before a function runs: the first argument
// of a wrong type is named, and a wrong count is refused.
TEST(OvdownloadArguments, WrongTypesAndCountsAreScriptErrorsBeforeAnyWork)
{
  struct Case
  {
    const char *call, *error;
  };
  const Case cases[] = {
    {"dl.overrideOvpmaster(5)", "Wrong argument type, expected 'string', got 'integer'"},
    {"dl.ovpmasterFallbackIp(null)", "Wrong argument type, expected 'string', got 'null'"},
    {"dl.ovpmasterFallbackHosts()", "wrong number of parameters"},
    {"dl.checkGameVersion(\"/g\", 1, \"\", @(n) n, 0)", "Wrong argument type, expected 'string', got 'integer'"},
    {"dl.checkGameVersion(\"/g\", \"p\", \"\", @(n) n, \"600\")", "Wrong argument type, expected 'integer', got 'string'"},
    {"dl.checkGameVersion(\"/g\", \"p\", \"\", @(n) n)", "wrong number of parameters"},
    {"dl.getLocalGameVersion(\"/g\", [])", "Wrong argument type, expected 'string', got 'array'"},
    {"dl.checkOvpSign(\"/g\", \"p\", 3.5)", "Wrong argument type, expected 'string', got 'float'"},
    {"dl.isLauncherRestartNeeded(1)", "wrong number of parameters"},
    {"dl.setupCDN(\"l\", \"p\", true, null)", "Wrong argument type, expected 'string', got 'bool'"},
    {"dl.setupCDN(\"l\", \"p\", \"\", null, 1)", "wrong number of parameters"},
  };
  // Cleared first because some table entries call the functions that set these addresses.
  reset_ovpmaster_addresses();
  LauncherScriptRun run;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.call);
    // The script catches its own error and prints it, so the message comes back as the run's
    // output.
    const std::string out = run(std::string("try { ") + c.call + " } catch (e) { print(e) }");
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
  }
  // A float passes where an integer is wanted, while the string "600" in the table is refused.
  EXPECT_EQ(run("print(dl.checkGameVersion(\"/g\", \"p\", \"\", null, 1.5), dl.isLauncherRestartNeeded())"),
    "null false");
  // Checked after all calls, so one that got past its argument check and did work would show up
  // here.
  EXPECT_EQ(TestLogFile::instance().count("Periodic version check"), 0);
  EXPECT_EQ(TestLogFile::instance().count("cdn_conf.php"), 0);
}
