// The start at log-in: which copy of the agent owns the entry, and the
// entry the desktop reads.
#include "agent_autorun.h"
#include "agent_settings.h"
#include "agent_test_kit.h"

#include <missingTool.h>
#include <ov_hangable.h>
#include <wholeFile.h>

#include <logCapture.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

namespace
{
const OvPath THIS_PROGRAM(KV_AGENT_PROGRAM);

// A copy of the agent program whose version note says 1.0.<build>.
std::string agent_copy(const AgentHome &home, const std::string &name, uint32_t build)
{
  std::string bytes = read_file(KV_AGENT_PROGRAM);
  // The note's header: name and descriptor sizes, its type, its owner.
  const char header[] = "\7\0\0\0\x10\0\0\0\1\0\0\0KORVEL\0";
  // sizeof counts the literal's closing zero too, which stands for the padding after the 7-byte
  // name: 12 + 7 + 1 = 20 bytes, so the descriptor begins right behind the match.
  const size_t at = bytes.find(std::string(header, sizeof(header)));
  EXPECT_NE(at, std::string::npos);
  // The build number is the third 32-bit word of the descriptor, 8 bytes in; overwriting it in
  // place keeps every file offset as it was.
  if (at != std::string::npos)
    memcpy(&bytes[at + sizeof(header) + 8], &build, sizeof(build));
  const std::string path = home.dir.write(name, bytes);
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> entry_command(const char *name = AUTORUN_VALUE_NAME)
{
  // Stays empty when nothing is read, so a missing entry fails the comparison in the caller.
  std::vector<std::string> command;
  ov_autorun_read(name, command);
  return command;
}

// A failed ASSERT here ends only this helper; the test goes on with the failure recorded.
void write_entry(const char *name, const std::u16string &command) { ASSERT_TRUE(ov_autorun_set(ov_utf8_to_wide(name).c_str(), command.c_str(), 5000)); }

// Tells whether the entry file was replaced by a new one; 0 when there is none.
ino_t inode_of(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

// Installing must also remove the entry under the old name. The entry itself is checked before the
// external validator, so a machine without the tool still tests that much.
TEST(AgentAutorun, TheEntryRunsThisProgramAndTheDesktopAcceptsIt)
{
  AgentHome home;
  write_entry(OLD_AUTORUN_VALUE_NAME, u"/old/agent");
  ASSERT_TRUE(setAutorun(true, THIS_PROGRAM));
  EXPECT_EQ(entry_command(), std::vector<std::string>{THIS_PROGRAM.text()});
  EXPECT_FALSE(isRunValuePresent(OLD_AUTORUN_VALUE_NAME));
  if (system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
    KV_SKIP_MISSING_TOOL("desktop-file-validate");
  const std::string validate = "desktop-file-validate '" + home.autostartEntry() + "' 2>&1";
  std::string out;
  if (FILE *p = popen(validate.c_str(), "r"))
  {
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
      out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
  }
  // Even a warning fails the test, whatever the exit status.
  EXPECT_EQ(out, "");
}

// Each case writes an entry, asks who owns it, then installs: an owned entry must keep its file,
// any other must be replaced by one that runs this program.
TEST(AgentAutorun, AnEntryOfAnEqualOrNewerCopyIsLeftAloneAndAnOlderOrGoneOneIsTakenOver)
{
  AgentHome home;
  const std::string older = agent_copy(home, "older/jnagent", AGENT_VERSION_BUILD - 1);
  const std::string same = agent_copy(home, "same/jnagent", AGENT_VERSION_BUILD);
  const std::string newer = agent_copy(home, "newer/jnagent", AGENT_VERSION_BUILD + 1);
  const std::string foreign = home.dir.write("foreign/jnagent", "#!/bin/sh\n");
  struct Case
  {
    std::u16string command;
    bool owned;
    // Empty when no log text is checked. The line for the older copy spells out 1.0.57 and 1.0.58,
    // so it has to change along with AGENT_VERSION_BUILD.
    std::string line;
  } cases[] = {
    {ov_utf8_to_wide("\"" + THIS_PROGRAM.text() + "\""), true, "Already installed to Autorun"},
    // Without quotes it names this program all the same.
    {ov_utf8_to_wide(THIS_PROGRAM.text()), true, "Already installed to Autorun"},
    {ov_utf8_to_wide("\"" + same + "\""), true, "Already installed to Autorun in other path " + same},
    {ov_utf8_to_wide("\"" + newer + "\""), true, "Already installed to Autorun in other path " + newer},
    {ov_utf8_to_wide("\"" + older + "\""), false,
      older + " 1.0.57 seems older than " + THIS_PROGRAM.text() + " 1.0.58, override Autorun to me"},
    {u"\"/nowhere/jnagent\"", false, ""},
    {ov_utf8_to_wide("\"" + foreign + "\""), false, "Couldn't get version of " + foreign},
  };
  for (const Case &c : cases)
  {
    write_entry(AUTORUN_VALUE_NAME, c.command);
    // Taken before both calls, so a rewrite by either one shows.
    const ino_t before = inode_of(home.autostartEntry());
    LogCapture log;
    EXPECT_EQ(checkAutorunOwner(THIS_PROGRAM), c.owned) << c.line;
    if (!c.line.empty())
    {
      EXPECT_TRUE(log.contains(c.line + "\n")) << log.text();
    }
    ASSERT_TRUE(installAutorun(THIS_PROGRAM));
    EXPECT_EQ(inode_of(home.autostartEntry()) == before, c.owned) << c.line;
    if (!c.owned)
    {
      EXPECT_EQ(entry_command(), std::vector<std::string>{THIS_PROGRAM.text()});
    }
  }
}

TEST(AgentAutorun, SwitchingOffRemovesTheEntryWhoeverWroteIt)
{
  AgentHome home;
  // False because there is no entry to remove yet.
  EXPECT_FALSE(setAutorun(false, THIS_PROGRAM));
  write_entry(AUTORUN_VALUE_NAME, u"\"/another/copy/jnagent\"");
  AgentSettings settings{"English", 0, false};
  setAutorunOff(settings, true, THIS_PROGRAM);
  EXPECT_TRUE(settings.autorunOff);
  EXPECT_FALSE(isRunValuePresent(AUTORUN_VALUE_NAME));
  setAutorunOff(settings, false, THIS_PROGRAM);
  EXPECT_EQ(entry_command(), std::vector<std::string>{THIS_PROGRAM.text()});
}
