/*
 * Runs script snippets against the win.registry module and compares what they print with fixed
 * text. One SysmodScriptRun serves the whole table but builds a new VM for each run, so what a
 * later case sees of an earlier one was kept outside the VM. The cases therefore form a sequence:
 * the deletions near the end expect the keys that the first ones created.
 */
#include "sysmodScriptRun.h"

#include <registryModule.h>

#include <tempDir.h>

#include <stdlib.h>

namespace
{
TEST(WinRegistryModule, ScriptInterface)
{
  const TempDir config("registry_module_test");
  const std::string &folder = config.path;
  // The final 1 replaces a value already in the environment. It is set before the first script
  // runs, so that per-user configuration goes to the temporary folder and not to the home of
  // whoever runs the test.
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  SysmodScriptRun run([](SqModules *m) { bindvelorn::bind_win_registry(m); });
  // Integers come back as signed 32-bit values: 0xFFFFFFFE is 4294967294, and minus 4294967296
  // that gives -2.
  struct Case
  {
    const char *script, *expected;
  } cases[] = {
    {"println(r.setRegString(r.HKEY_CURRENT_USER, @\"Software\\K\\L\", \"s\", \"text\"), "
     "r.getRegString(r.HKEY_CURRENT_USER, @\"software\\k\\l\", \"S\", \"def\"), "
     "r.getRegInt(r.HKEY_CURRENT_USER, @\"Software\\K\\L\", \"s\", -7))",
      "true text -7\n"},
    {"println(r.setRegInt(r.HKEY_CURRENT_USER, @\"Software\\K\", \"n\", 0xFFFFFFFE), "
     "r.getRegInt(r.HKEY_CURRENT_USER, @\"Software\\K\", \"n\", 0), "
     "r.getRegString(r.HKEY_CURRENT_USER, @\"Software\\K\", \"n\", \"def\"))",
      "true -2 def\n"},
    {"println(r.getRegString(r.HKEY_CURRENT_USER, @\"No\\Such\", \"x\", \"def\"), "
     "r.regValueExists(r.HKEY_CURRENT_USER, @\"Software\\K\", \"\"), "
     "r.setRegString(r.HKEY_CURRENT_USER, @\"Software\\K\", \"\", \"d\"), "
     "r.regValueExists(r.HKEY_CURRENT_USER, @\"Software\\K\", \"\"))",
      "def false true true\n"},
    {"println(r.deleteRegKey(r.HKEY_CURRENT_USER, \"Software\"), r.deleteRegKey(r.HKEY_CURRENT_USER, @\"Software\\\"), "
     "r.regKeyExists(r.HKEY_CURRENT_USER, \"Software\"), "
     "r.deleteRegKey(r.HKEY_CURRENT_USER, @\"Software\\K\\\"), "
     "r.regKeyExists(r.HKEY_CURRENT_USER, @\"Software\\K\\L\"), r.regKeyExists(r.HKEY_CURRENT_USER, \"Software\"))",
      "false false true true false true\n"},
    {"println(r.deleteRegValue(r.HKEY_CURRENT_USER, \"Software\", \"none\"), r.HKEY_CURRENT_CONFIG)",
      "false 2147483653\n"},
    {"r.getRegInt(\"1\", \"a\", \"b\", 0)", "runtime error: Wrong argument type, expected 'integer', got 'string'\n"},
    {"r.setRegString(r.HKEY_USERS, \"a\", \"b\", 1)",
      "runtime error: Wrong argument type, expected 'string', got 'integer'\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(std::string("let r = require(\"win.registry\")\n") + c.script), c.expected) << c.script;
}
} // namespace
