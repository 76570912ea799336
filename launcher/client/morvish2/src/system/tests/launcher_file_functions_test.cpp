/*
 * Tests the file functions of "launcher.system" from the script's side. Each test builds a script
 * that prints its results, runs it over a set of in-memory files and searches the log for the
 * expected lines. Message boxes are replaced by a provider that notes the caption and returns a
 * prepared answer. The localization table and the provider are process-wide, so the fixture resets
 * both around a test.
 */
#include "log_file.h"
#include "script_host_fixture.h"

#include <tempDir.h>
#include <message_box_provider.h>
#include <util/kvl_localization.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace
{
// The boxes asked while a test runs, answered as the test says.
std::vector<std::string> asked;
// Stays as a test leaves it, since SetUp clears only `asked`; a test that depends on the answer
// has to set it first.
int scripted_answer = int(MessageBoxButton::No);

// Stands in for the user: the caption is kept so that a test can check whether a question was
// asked at all.
int answerBox(const MessageBoxQuestion &q)
{
  asked.push_back(q.caption);
  return scripted_answer;
}

// "launcher.system" as `s` in a script over the archive's files.
class FileManagerFunctions : public ScriptHostTest
{
protected:
  void SetUp() override
  {
    // A table left by an earlier test would translate keys that this one expects to be missing.
    loc_unload();
    asked.clear();
    set_message_box_answer_provider(answerBox);
  }
  void TearDown() override
  {
    // The provider is withdrawn before the base teardown, so nothing that runs there can still be
    // answered by the test.
    set_message_box_answer_provider(nullptr);
    ScriptHostTest::TearDown();
    loc_unload();
  }
  // What the script logged. Outside developer mode the files sit in a file
  // manager that asks before it mounts a folder.
  std::string run(const std::string &script, LauncherFiles files = {}, bool developer = true)
  {
    // The test's text follows the line that binds `s`. An entry named "script.nut" in `files`
    // would be overwritten.
    files["script.nut"] = "let s = require(\"launcher.system\")\n" + script;
    start(files, developer);
    EXPECT_TRUE(init_script());
    return TestLogFile::instance().since();
  }
  // Real folders on disk for the mount tests, separate from the archive's files.
  TempDir tree;
};

// The parts one after another (g++ 12 misjudges chains of literal + temporary).
template <class... Parts>
std::string joined(const Parts &...parts)
{
  // A left fold: each += returns `s`, so joined("[", "a", "]") appends the three parts in turn and
  // gives "[a]".
  std::string s;
  (s += ... += parts);
  return s;
}

// Nothing is escaped, so the text must hold no quote or backslash, or the script literal would
// break.
std::string quoted(const std::string &s) { return joined("\"", s, "\""); }
std::string caseLabel(size_t i) { return joined("#", std::to_string(i)); }
} // namespace

// Names match without regard to case, and a file that exists but is empty counts as absent. Every
// case prints one line, such as "[page.html] true <<p>page</p>>", which is then looked for whole.
TEST_F(FileManagerFunctions, ResourcesAreFoundWhenMountedAndNotEmpty)
{
  struct Case
  {
    const char *name;
    bool exists;
    const char *content;
  };
  const Case cases[] = {
    {"page.html", true, "<p>page</p>"},
    {"PAGE.HTML", true, "<p>page</p>"},
    {"parts/zero.bin", true, "ab"},
    {"empty.txt", false, ""},
    {"missing.txt", false, ""},
    {"", false, ""},
  };
  // The explicit length 5 keeps the bytes after the zero. getResource is expected to stop at "ab";
  // the closing ">" in the expected line shows that the cut comes from the function and not from
  // the print.
  const LauncherFiles files = {
    {"page.html", "<p>page</p>"}, {"parts/zero.bin", std::string("ab\0cd", 5)}, {"empty.txt", ""}};
  std::string script;
  for (const Case &c : cases)
  {
    const std::string name = quoted(c.name);
    script += joined("print(\"[\" + ", name, " + \"] \" + s.doesResourceExist(", name, ") + \" <\" + s.getResource(",
      name, ") + \">\\n\")\n");
  }
  const std::string log = run(script, files);
  for (const Case &c : cases)
    EXPECT_NE(log.find(joined("[", c.name, "] ", c.exists ? "true" : "false", " <", c.content, ">\n")),
      std::string::npos)
      << c.name << "\n"
      << log;
}

// The same page is read before and after the table is loaded, so the order of the prints matters:
// "greet" first yields its own key and later "Hallo". A key the table lacks yields itself both
// times.
TEST_F(FileManagerFunctions, AnAddedTableLocalizesResources)
{
  // The zero.txt entry is 12 bytes long: one zero byte and the 11 of "@loc:greet@". Because text
  // ends at the first zero, the reference after it must not appear.
  const LauncherFiles files = {
    {"lang/de.csv", "<ID>;<English>;<German>\ngreet;Hello;Hallo\nbye;Bye;Tschüss\n"},
    {"page.html", "<h1>@loc:greet@</h1>@loc:bye@ @loc:absent/key@"},
    {"zero.txt", std::string("\0@loc:greet@", 12)},
    {"empty.txt", ""},
  };
  const std::string log = run("print(\"before <\" + s.getResourceLocalized(\"page.html\") + \">\\n\")\n"
                              "print(\"empty name \" + s.addLocalizationWithLang(\"\", \"German\") + \"\\n\")\n"
                              "print(\"none \" + s.addLocalizationWithLang(\"lang/none.csv\", \"German\") + \"\\n\")\n"
                              "print(\"added \" + s.addLocalizationWithLang(\"lang/de.csv\", \"German\") + \"\\n\")\n"
                              "print(\"after <\" + s.getResourceLocalized(\"page.html\") + \">\\n\")\n"
                              "print(\"raw <\" + s.getResource(\"page.html\") + \">\\n\")\n"
                              "print(\"zero <\" + s.getResourceLocalized(\"zero.txt\") + \">\\n\")\n"
                              "print(\"empty <\" + s.getResourceLocalized(\"empty.txt\") + \">\\n\")\n"
                              "print(\"missing <\" + s.getResourceLocalized(\"nothing.html\") + \">\\n\")\n",
    files);
  EXPECT_NE(log.find("before <<h1>greet</h1>bye absent/key>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("empty name false\n"), std::string::npos) << log;
  // An empty name has to be refused before the loading message is logged; with no name that
  // message would contain "file: , ".
  EXPECT_EQ(log.find("going to add localizations from csv file: , "), std::string::npos) << log;
  EXPECT_NE(log.find("going to add localizations from csv file: lang/none.csv, for lang: German\n"), std::string::npos)
    << log;
  EXPECT_NE(log.find("no csv file found: lang/none.csv\n"), std::string::npos) << log;
  EXPECT_NE(log.find("none false\n"), std::string::npos) << log;
  EXPECT_NE(log.find("going to add localizations from csv file: lang/de.csv, for lang: German\n"), std::string::npos)
    << log;
  EXPECT_NE(log.find("localization loaded from csv file: lang/de.csv, lang: German\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("localization loaded from csv file: lang/none.csv"), std::string::npos) << log;
  EXPECT_NE(log.find("added true\n"), std::string::npos) << log;
  EXPECT_NE(log.find("after <<h1>Hallo</h1>Tschüss absent/key>\n"), std::string::npos) << log;
  // getResource must go on returning the references unreplaced even with a table loaded.
  EXPECT_NE(log.find("raw <<h1>@loc:greet@</h1>@loc:bye@ @loc:absent/key@>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("zero <>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("empty <>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("missing <>\n"), std::string::npos) << log;
  // The table loaded by the script is the process's own, so native code finds the key as well.
  EXPECT_STREQ(loc_lookup_key("bye"), "Tschüss");
}

// Every call runs in its own try block, so one refusal does not end the script and the remaining
// cases still run. A call that gets through prints "accepted" and fails its case.
TEST_F(FileManagerFunctions, WrongArgumentsAreRefusedBeforeAnythingHappens)
{
  struct Case
  {
    const char *call;
    const char *error; // null: any error (the VM refuses the argument count)
  };
  const Case cases[] = {
    {"s.getResource(1)", "Wrong argument type, expected 'string', got 'integer'"},
    {"s.doesResourceExist(null)", "Wrong argument type, expected 'string', got 'null'"},
    {"s.getResourceLocalized([])", "Wrong argument type, expected 'string', got 'array'"},
    {"s.mountDir(\"dev\", 2)", "Wrong argument type, expected 'string', got 'integer'"},
    {"s.mountDir(1.5, \"/tmp\")", "Wrong argument type, expected 'string', got 'float'"},
    {"s.addLocalizationWithLang(\"lang.csv\", true)", "Wrong argument type, expected 'string', got 'bool'"},
    {"s.getResource()", nullptr},
    {"s.doesResourceExist(\"a\", \"b\")", nullptr},
    {"s.getResourceLocalized()", nullptr},
    {"s.mountDir(\"dev\")", nullptr},
    {"s.mountDir(\"dev\", \"/tmp\", true)", nullptr},
    {"s.addLocalizationWithLang(\"lang.csv\")", nullptr},
  };
  // With mounting allowed and lang.csv present, argument checking is what must stop these calls; a
  // call that slipped through would leave the log lines excluded at the end.
  state.folderMountingAllowed = true;
  std::string script;
  for (size_t i = 0; i < std::size(cases); i++)
  {
    script += "try { ";
    script += cases[i].call;
    script += joined("; print(\"", caseLabel(i), " accepted\\n\") } catch (e) { print(\"", caseLabel(i),
      " refused: \" + e + \"\\n\") }\n");
  }
  const std::string log = run(script, {{"lang.csv", "<ID>;<German>\nk;v\n"}});
  for (size_t i = 0; i < std::size(cases); i++)
  {
    const std::string refused = caseLabel(i) + " refused: ";
    // A known error is matched up to its line end, a null one only by the prefix. The blank after
    // the label keeps "#1" from matching "#11".
    EXPECT_NE(log.find(cases[i].error ? refused + cases[i].error + "\n" : refused), std::string::npos)
      << cases[i].call << "\n"
      << log;
  }
  EXPECT_EQ(log.find("Mounting folder"), std::string::npos) << log;
  EXPECT_EQ(log.find("going to add localizations"), std::string::npos) << log;
}

// Permission comes first: without it the folder is prohibited even for a developer, and a prepared
// Yes is not asked for. With permission, a developer mounts directly and anyone else is asked,
// where only an explicit Yes mounts.
TEST_F(FileManagerFunctions, MountDirFollowsTheFolderMountRules)
{
  struct Case
  {
    const char *name;
    bool allowed, developer;
    int answer;
    // A null folder is passed to the script as an empty string, which is why that case's expected
    // line has two blanks in a row.
    const char *mountPoint, *folder; // the folder relative to the test's tree
    bool mounted, asks;
    const char *line;
  };
  const Case cases[] = {
    {"no permission", false, true, 0, "dev", "ext", false, false, "Mounting folder %s prohibited\n"},
    {"no permission, not a developer", false, false, int(MessageBoxButton::Yes), "dev", "ext", false, false,
      "Mounting folder %s prohibited\n"},
    {"developer", true, true, 0, "dev", "ext", true, false, "Mounting folder %s to dev\n"},
    {"permitted, the user agrees", true, false, int(MessageBoxButton::Yes), "dev", "ext", true, true,
      "User chose to mount folder %s\n"},
    {"permitted, the user refuses", true, false, int(MessageBoxButton::No), "dev", "ext", false, true,
      "User chose not to mount folder %s\n"},
    {"permitted, nobody to ask", true, false, MESSAGE_BOX_UNASKED, "dev", "ext", false, true,
      "Nobody could be asked whether to mount folder %s: not mounted, the default answer\n"},
    {"no mount point", true, true, 0, "", "ext", false, false, "mountDir lost\n"},
    {"reserved mount point", true, true, 0, ".links", "ext", false, false, "Mounting folder %s to .links\n"},
    {"no folder", true, true, 0, "dev", nullptr, false, false, "Mounting folder  to dev\n"},
    {"missing folder", true, true, 0, "dev", "absent", false, false, "Couldn't mount folder %s, it doesn't exist\n"},
  };
  tree.write("ext/a.txt", "external");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // All cases share one test body, so the questions, the answer and the permission are set anew
    // for each.
    asked.clear();
    scripted_answer = c.answer;
    state.folderMountingAllowed = c.allowed;
    const std::string folder = c.folder ? tree.file(c.folder) : "";
    const std::string mountPoint = c.mountPoint;
    const std::string script =
      joined("print(\"mounted \" + s.mountDir(", quoted(mountPoint), ", ", quoted(folder), ") + \"\\n\")\n",
        "print(\"file <\" + s.getResource(", quoted(mountPoint + "/a.txt"), ") + \">\\n\")\n");
    const std::string log = run(script, {{"page.html", "<p/>"}}, c.developer);
    std::string line = c.line;
    // Puts the real path in place of "%s", as the temporary folder's name is known only at run
    // time; "mountDir lost" has no placeholder and stays as it is.
    if (const size_t at = line.find("%s"); at != std::string::npos)
      line.replace(at, 2, folder);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("mounted ") + (c.mounted ? "true" : "false") + "\n"), std::string::npos) << log;
    // Reading a.txt through the mount point checks the mount itself and not just the returned
    // value.
    EXPECT_NE(log.find(std::string("file <") + (c.mounted ? "external" : "") + ">\n"), std::string::npos) << log;
    EXPECT_EQ(asked, c.asks ? std::vector<std::string>{"Mount folder"} : std::vector<std::string>{});
    if (!c.allowed)
    {
      // A prohibited folder must not also log the line that announces the mount.
      EXPECT_EQ(log.find("Mounting folder " + folder + " to"), std::string::npos) << log;
    }
    // run() starts a new script host for each case, so the current one is shut down first.
    shutdown_script();
  }
}
