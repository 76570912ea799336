// The small text formats of the post-install work: task arguments,
// shortcut files, removal patterns, registry paths.
#include "command_line_words.h"
#include "desktop_entry.h"
#include "obsolete_files.h"
#include "registry_path.h"

#include <registry.h>

#include <gtest/gtest.h>

using namespace bootrel;
typedef std::vector<std::string> Words;

TEST(TaskArguments, SplitByTheRulesTheTasksWereWrittenFor)
{
  const struct
  {
    const char *text;
    // An empty text gives no words, while a pair of quotes with nothing between gives one empty
    // word; the first and fifth cases keep the two apart.
    Words words;
  } cases[] = {
    {"", {}},
    {"  a \t b  ", {"a", "b"}},
    {"\"with blank\" plain", {"with blank", "plain"}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"\"", {""}},
    {"\"a\"\"b\"", {"a\"b"}},
    {"a\\\\\"b c\"", {"a\\b c"}},     // 2n backslashes: n, and the quote groups
    {"a\\\"b", {"a\"b"}},             // 2n+1: n and a literal quote
    {"c:\\path\\to\\x", {"c:\\path\\to\\x"}}, // backslashes not before a quote stay
    {"\"unterminated group", {"unterminated group"}},
    {"/silent /dir=\"C:\\Program Files\\\\\"", {"/silent", "/dir=C:\\Program Files\\"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split_command_line(c.text), c.words) << c.text;
}

TEST(DesktopEntry, ExecSplitsByItsQuotingAndReportsWhereTheProgramEnds)
{
  const struct
  {
    const char *exec;
    // False for a quote that is never closed and for a backslash inside quotes before a character
    // that takes no escape, such as q.
    bool ok;
    Words args;
    // Offset just past the first argument in the text as written, so quotes, escapes and leading
    // blanks count. "/opt/my game/launcher" has 21 characters and ends at 23 with its two quotes;
    // the path after two blanks ends at 2 + 6 = 8.
    size_t programEnd;
  } cases[] = {
    {"/opt/game/launcher -background %u", true, {"/opt/game/launcher", "-background", "%u"}, 18},
    {"\"/opt/my game/launcher\" --x", true, {"/opt/my game/launcher", "--x"}, 23},
    {"\"/opt/a\\\"b\\\\c\\$d\\`e\"", true, {"/opt/a\"b\\c$d`e"}, 20},
    {"  /opt/x", true, {"/opt/x"}, 8},
    {"", true, {}, 0},
    {"\"/opt/unterminated", false, {}, 0},
    {"\"/opt/\\q\"", false, {}, 0},
  };
  for (const auto &c : cases)
  {
    Words args;
    size_t end = 0;
    EXPECT_EQ(desktop_exec_split(c.exec, args, &end), c.ok) << c.exec;
    if (!c.ok)
      continue;
    EXPECT_EQ(args, c.args) << c.exec;
    // An empty text splits successfully into nothing, and without a program there is no end to
    // compare.
    if (!args.empty())
    {
      EXPECT_EQ(end, c.programEnd) << c.exec;
    }
  }
}

TEST(DesktopEntry, QuotedArgumentsAndEscapedValuesReadBackTheSame)
{
  for (const std::string arg : {"/opt/game/launcher", "/opt/my game/launcher", "/opt/100%/l\"a$u`n\\ch"})
  {
    // Two layers are put on, the quoting of Exec and then the escaping of values in the file. They
    // have to come off in the opposite order: unescape, split, then desktop_exec_argument.
    const std::string exec = desktop_exec_quote(arg) + " --flag";
    const std::string raw = desktop_escape_value(exec);
    Words args;
    ASSERT_TRUE(desktop_exec_split(desktop_unescape_value(raw), args, nullptr)) << raw;
    // Two arguments even for the path with a blank in it; a quoting that failed to hold it
    // together would give three.
    ASSERT_EQ(args.size(), 2u) << raw;
    // Splitting leaves percent codes alone, as the %u in the table above shows, so the literal
    // percent sign of the third path is only back after this last step.
    EXPECT_EQ(desktop_exec_argument(args[0]), arg) << raw;
  }
  EXPECT_EQ(desktop_unescape_value("a\\sb\\nc\\td\\\\e\\$"), "a b\nc\td\\e\\$");
}

TEST(DesktopEntry, KeysAreThoseOfTheMainGroupAndTheRestOfTheFileStays)
{
  const std::string text = "# a comment\n[Desktop Entry]\nName=Game\nName[de]=Spiel\nExec = /opt/old\n"
                           "[Desktop Action other]\nExec=/opt/action\n";
  DesktopFile file(text);
  std::string raw;
  ASSERT_TRUE(file.get("Exec", raw));
  EXPECT_EQ(raw, "/opt/old");
  EXPECT_TRUE(file.get("Name[de]", raw));
  EXPECT_FALSE(file.get("Icon", raw));
  // Rewrites the line in the main group without the blanks around its equals sign. The Exec of the
  // action group has the same key and must keep its own value.
  file.set("Exec", "/opt/new");
  // Setting a key the group does not have changes nothing, so no Icon line shows up in the text
  // below.
  file.set("Icon", "/never/added");
  EXPECT_EQ(file.text(), "# a comment\n[Desktop Entry]\nName=Game\nName[de]=Spiel\nExec=/opt/new\n"
                        "[Desktop Action other]\nExec=/opt/action\n");
  // A file that ends without a line break is given back without one.
  EXPECT_EQ(DesktopFile("[Desktop Entry]\nExec=x").text(), "[Desktop Entry]\nExec=x");
}

TEST(RemovePatterns, AnchoredOrAnywhereAndNothingThatLeavesTheFolder)
{
  const struct
  {
    const char *value;
    bool read;
    // The path to match, relative to the launcher folder and with forward slashes. It plays no
    // part when the pattern is refused.
    const char *relative;
    bool matches;
  } cases[] = {
    {"old.dll", true, "old.dll", true},
    {"old.dll", true, "sub/old.dll", true},
    {"/old.dll", true, "sub/old.dll", false},
    {"\\sub\\old.dll", true, "sub/old.dll", true},
    {"*.tmp", true, "update_cache/x/y.TMP", true},
    {"sub/*", true, "sub/a/b", true},
    {"sub/*", true, "other/sub/a", false},
    {"?.txt", true, "ab.txt", false},
    {"  spaced.txt \r", true, "spaced.txt", true},
    {"", false, "", false},
    {"/", false, "", false},
    {"../outside", false, "", false},
    {"/sub/../../outside", false, "", false},
    {"C:\\Windows\\x", false, "", false},
    {"\\\\server\\share", false, "", false},
  };
  for (const auto &c : cases)
  {
    RemovePattern p;
    EXPECT_EQ(read_remove_pattern(c.value, p), c.read) << c.value;
    if (c.read)
    {
      EXPECT_EQ(remove_pattern_matches(p, c.relative), c.matches) << c.value << " on " << c.relative;
    }
  }
}

TEST(RegistryPaths, TheHiveNameComesFirstAndAnUnknownOneSelectsNone)
{
  EXPECT_EQ(parse_registry_path("HKEY_CURRENT_USER\\Software\\Brannoc\\Task").hive, uint32_t(REGISTRY_CURRENT_USER));
  EXPECT_EQ(parse_registry_path("HKEY_CURRENT_USER\\Software\\Brannoc\\Task").subKey, "Software\\Brannoc\\Task");
  // A hive name alone is accepted, with no separator after it.
  EXPECT_EQ(parse_registry_path("HKEY_LOCAL_MACHINE").hive, uint32_t(REGISTRY_LOCAL_MACHINE));
  EXPECT_EQ(parse_registry_path("hkey_current_user\\x").hive, 0u) << "hive names compare exactly";
  // Zero stands for no hive. The short form is unknown too, and the update job's tests rely on
  // that for a task whose marker cannot be written.
  EXPECT_EQ(parse_registry_path("HKCU\\x").hive, 0u);
}
