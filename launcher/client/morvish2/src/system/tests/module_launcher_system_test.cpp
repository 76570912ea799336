/*
 * Checks the script module "launcher.system" from the script's side: a test writes a short script,
 * runs it in a script host and looks for the printed results in the log. Calls that start programs
 * run a real shell script, which leaves its arguments and working folder in files for the test to
 * read. Results of asynchronous calls arrive later through callbacks, so they are awaited and not
 * looked up in the log text that run() returns. The agent tests add environment variables that
 * lead the agent's and the autostart's folders into the test's tree. A test that runs several
 * scripts shuts the script host down between them.
 */
#include "downloader_projects.h"
#include "launcher_gpu_query.h"
#include "await_callbacks.h"
#include "fake_download_engine.h"
#include "log_file.h"
#include "script_host_fixture.h"

#include <tempDir.h>
#include <ov_file.h>
#include <single_instance.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
// A program that records, beside itself, its arguments (each ended by a
// zero byte) and its working folder, then sleeps as long as its first
// argument says when that is "sleep=<seconds>".
const char RECORDER[] = "#!/bin/sh\n"
                        "d=$(dirname \"$0\")\n"
                        "pwd > \"$d/cwd.tmp\" && mv \"$d/cwd.tmp\" \"$d/cwd.txt\"\n"
                        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args.bin\"\n"
                        "case \"$1\" in sleep=*) sleep \"${1#sleep=}\";; esac\n";

std::string inQuotes(const std::string &s) { return "\"" + s + "\""; }

// A script text literal of any text.
std::string literal(const std::string &s)
{
  // Escapes quotes and backslashes, so a"b becomes "a\"b" in the script and reaches the module as
  // a"b again.
  std::string out = "\"";
  for (char c : s)
  {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// A script line that prints the label and the expression's value.
std::string shown(const std::string &label, const std::string &expression)
{
  // The parentheses make tostring() apply to the whole expression: without them "1 + 2" would
  // convert just the 2.
  return "print(\"" + label + " \" + (" + expression + ").tostring() + \"\\n\")\n";
}

std::string readText(const std::string &path)
{
  OvBytes bytes;
  // A file that can't be read gives the same empty text as an empty file.
  return ov_read_file(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string();
}

// Takes text in which a zero byte ends every piece, as the recorder writes it. For "a", zero, "b",
// zero it cuts at 1 and 3 and stops when the position reaches the size, 4, so no empty piece
// follows the last one. An empty argument does give an empty piece.
std::vector<std::string> splitZeros(const std::string &text)
{
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();)
  {
    const size_t end = text.find('\0', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class LauncherSystemModule : public ScriptHostTest
{
protected:
  void SetUp() override
  {
    recorder = tree.file("bin/recorder");
    tree.write("bin/recorder", RECORDER);
    // A freshly written file is not executable, and the tests start it directly as a program.
    chmod(recorder.c_str(), 0755);
  }
  void TearDown() override
  {
    destroy_downloader_projects();
    ScriptHostTest::TearDown();
  }
  // Runs the text as the script with the module bound to "s" and returns the log as it stands when
  // init_script() is done. Output of later callbacks is not in it; use log_shows() for that. A
  // failed start is an EXPECT because ASSERT can't be used in a function that returns a value.
  std::string run(const std::string &script)
  {
    start({{"script.nut", "let s = require(\"launcher.system\")\n" + script}});
    EXPECT_TRUE(init_script());
    return TestLogFile::instance().since();
  }
  // The recorder's arguments once it has written them.
  std::vector<std::string> recorded()
  {
    // The recorder writes each file under a temporary name and renames it, so a file that exists
    // is complete. Callbacks keep running during the wait.
    run_callbacks_until([&] { return tree.exists("bin/args.bin") && tree.exists("bin/cwd.txt"); }, 5000);
    return splitZeros(readText(tree.file("bin/args.bin")));
  }
  // Does not wait by itself, so call it after recorded(), which waits for both files.
  std::string recordedFolder()
  {
    const std::string cwd = readText(tree.file("bin/cwd.txt"));
    return cwd.substr(0, cwd.find('\n'));
  }
  // Needed before the recorder is started again in one test; otherwise recorded() would find the
  // previous run's files at once and return them.
  void forgetRecord()
  {
    unlink(tree.file("bin/args.bin").c_str());
    unlink(tree.file("bin/cwd.txt").c_str());
  }
  TempDir tree;
  std::string recorder;
};
} // namespace

TEST_F(LauncherSystemModule, ExecuteProcessPassesEveryArgumentUnchanged)
{
  struct Case
  {
    const char *parameters;
    std::vector<std::string> argv;
  };
  // Double quotes group words and are removed, a backslash before one keeps it as a character, and
  // single quotes mean nothing special. No shell takes part: "$(id)", "*" and "$HOME" must arrive
  // as typed, and ">" must not create a file.
  const Case cases[] = {
    {"", {}},
    {"plain two", {"plain", "two"}},
    {"\"with spaces\" 'single'", {"with spaces", "'single'"}},
    {"a;b $(id) `id` | & > out < in * ~ #x", {"a;b", "$(id)", "`id`", "|", "&", ">", "out", "<", "in", "*", "~", "#x"}},
    {"\\\"quoted\\\" \"$HOME\"", {"\"quoted\"", "$HOME"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.parameters);
    forgetRecord();
    const std::string log =
      run(shown("started", "s.executeProcess(" + literal(recorder) + ", " + literal(c.parameters) + ", \"\", s.SW_SHOWNORMAL)"));
    EXPECT_NE(log.find("Execute " + inQuotes(recorder) + " " + c.parameters + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("started true"), std::string::npos) << log;
    EXPECT_EQ(recorded(), c.argv);
    // No folder given: the program's own folder.
    EXPECT_EQ(recordedFolder(), tree.file("bin"));
    shutdown_script();
  }
}

// Both calls run in one script: the first shows that the given folder replaces the program's own
// and that 2.0 is accepted as the show mode, the second that a program that doesn't exist returns
// false. Error 2 is ENOENT.
TEST_F(LauncherSystemModule, ExecuteProcessStartsInTheGivenFolderAndReportsAMissingProgram)
{
  tree.folder("work");
  const std::string missing = tree.file("bin/no such program");
  const std::string log =
    run(shown("started", "s.executeProcess(" + literal(recorder) + ", \"x\", " + literal(tree.file("work")) + ", 2.0)") +
        shown("missing", "s.executeProcess(" + literal(missing) + ", \"y z\", \"\", 1)"));
  EXPECT_NE(log.find("started true"), std::string::npos) << log;
  EXPECT_NE(log.find("missing false"), std::string::npos) << log;
  EXPECT_NE(log.find("Couldn't execute " + inQuotes(missing) + " y z, error 2"), std::string::npos) << log;
  EXPECT_EQ(recorded(), std::vector<std::string>{"x"});
  EXPECT_EQ(recordedFolder(), tree.file("work"));
}

// The file is passed already in quotes, and the log must show one pair around it, not two. Text
// that is empty, or empty once its quotes are taken off, returns false. With no folder given the
// program starts in the launcher's folder, unlike executeProcess, which takes the program's own.
TEST_F(LauncherSystemModule, ShellExecuteQuotesTheFileOnceAndStartsInTheLauncherFolder)
{
  const std::string log = run(shown("opened", "s.shellExecute(" + literal(inQuotes(recorder)) + ", " +
                                                literal("one \"two three\"") + ", \"\", 1)") +
                              shown("empty", "s.shellExecute(\"\", \"\", \"\", 1)") +
                              shown("quotes only", "s.shellExecuteAdministrator(" + literal("\"\"") + ", \"\", \"\", 1)"));
  EXPECT_NE(log.find("opened true"), std::string::npos) << log;
  EXPECT_NE(log.find("Shell execute " + inQuotes(recorder) + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("empty false"), std::string::npos) << log;
  EXPECT_NE(log.find("quotes only false"), std::string::npos) << log;
  EXPECT_EQ(recorded(), (std::vector<std::string>{"one", "two three"}));
  EXPECT_EQ(recordedFolder(), ov_exe_folder().text());
}

TEST_F(LauncherSystemModule, ShellExecuteOfAMissingFileFails)
{
  const std::string log = run(shown("opened", "s.shellExecute(" + literal(tree.file("nothing here.txt")) + ", \"\", \"\", 1)"));
  EXPECT_NE(log.find("opened false"), std::string::npos) << log;
  EXPECT_NE(log.find("Error 2"), std::string::npos) << log;
}

TEST_F(LauncherSystemModule, ArgumentsAreCheckedBeforeAnythingStarts)
{
  // Each call has its own try, so one refusal doesn't end the script before the next. A wrong type
  // and a wrong number of arguments both throw, and a null path is refused like any other wrong
  // type.
  const std::string log = run(
    "try { s.executeProcess(" + literal(recorder) + ", \"\", \"\", \"1\") } catch (e) { print(\"show: \" + e + \"\\n\") }\n"
    "try { s.executeProcess(1, \"\", \"\", 1) } catch (e) { print(\"program: \" + e + \"\\n\") }\n"
    "try { s.executeProcess(" + literal(recorder) + ", \"\", \"\") } catch (e) { print(\"too few refused\\n\") }\n"
    "try { s.shellExecute(" + literal(recorder) + ", \"\", \"\", 1, 2) } catch (e) { print(\"too many refused\\n\") }\n"
    "try { s.makeFullPath(\"a\", null) } catch (e) { print(\"path: \" + e + \"\\n\") }\n");
  EXPECT_NE(log.find("show: Wrong argument type, expected 'integer', got 'string'"), std::string::npos) << log;
  EXPECT_NE(log.find("program: Wrong argument type, expected 'string', got 'integer'"), std::string::npos) << log;
  EXPECT_NE(log.find("too few refused"), std::string::npos) << log;
  EXPECT_NE(log.find("too many refused"), std::string::npos) << log;
  EXPECT_NE(log.find("path: Wrong argument type, expected 'string', got 'null'"), std::string::npos) << log;
  // "Execute " begins the line that executeProcess logs when it starts a program, so its absence
  // shows that the refusal came first.
  EXPECT_EQ(log.find("Execute "), std::string::npos) << log;
}

// The call returns whether the program started, and the callback reports its end later. The fourth
// argument, true, selects the variant logged "as root". Single quotes don't group here either, so
// 'a b' arrives as two arguments. An empty or missing program returns false and its callback must
// stay silent.
TEST_F(LauncherSystemModule, ExecuteProcessAndWaitAsyncReportsTheEnd)
{
  const std::string log =
    run(shown("started", "s.executeProcessAndWaitAsync(" + literal(inQuotes(recorder)) + ", " + literal("sleep=0.2 'a b'") +
                           ", \"\", true, @(ok) print(\"waited \" + ok + \"\\n\"))") +
        shown("empty", "s.executeProcessAndWaitAsync(\"\", \"\", \"\", false, @(ok) print(\"never\"))") +
        shown("missing", "s.executeProcessAndWaitAsync(" + literal(tree.file("none")) + ", \"\", \"\", false, @(ok) print(\"never\"))"));
  EXPECT_NE(log.find("started true"), std::string::npos) << log;
  EXPECT_NE(log.find("Shell execute as root " + inQuotes(recorder) + " sleep=0.2 'a b'"), std::string::npos) << log;
  EXPECT_NE(log.find("empty false"), std::string::npos) << log;
  EXPECT_NE(log.find("missing false"), std::string::npos) << log;
  EXPECT_NE(log.find("Shell execute failed, error 2"), std::string::npos) << log;
  EXPECT_TRUE(log_shows("waited true"));
  EXPECT_NE(TestLogFile::instance().since().find("Process complete, wait done"), std::string::npos);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"sleep=0.2", "'a", "b'"}));
  EXPECT_EQ(recordedFolder(), tree.file("bin"));
  // Stopping the threads first means that no worker is left to bring a late "never" after the
  // check.
  launcher_threads().stopAll();
  EXPECT_EQ(TestLogFile::instance().since().find("never"), std::string::npos);
}

TEST_F(LauncherSystemModule, AProcessStillRunningAtShutdownGivesNoCallback)
{
  run("s.executeProcessAndWaitAsync(" + literal(recorder) + ", \"sleep=1\", \"\", false, @(ok) print(\"waited\\n\"))\n");
  // Called for its wait, not its result: once the files exist the program is running and has its
  // one second of sleep ahead, so the shutdown falls within its run.
  recorded();
  shutdown_script();
  EXPECT_EQ(TestLogFile::instance().since().find("waited"), std::string::npos);
  EXPECT_EQ(TestLogFile::instance().since().find("Process complete"), std::string::npos);
}

TEST_F(LauncherSystemModule, PathFunctions)
{
  struct Case
  {
    const char *base, *relative, *full;
  };
  // "." and ".." are resolved, a trailing slash on the base adds no second one, and ".." stops at
  // the root: /games/vantorra has two levels, and four steps up still give "/". With an empty base
  // the relative path comes back unchanged.
  const Case cases[] = {
    {"", "", ""},
    {"/games/vantorra", "content/pack", "/games/vantorra/content/pack"},
    {"/games/vantorra/", "./content", "/games/vantorra/content"},
    {"/games/vantorra", "../other", "/games/other"},
    {"/games/vantorra", "../../../..", "/"},
    {"", "relative/x", "relative/x"},
    {"/games", "", "/games"},
  };
  std::string script;
  // The brackets make an empty result visible and keep a longer path from matching as a part.
  for (const Case &c : cases)
    script += shown("full", "\"[\" + s.makeFullPath(" + literal(c.base) + ", " + literal(c.relative) + ") + \"]\"");
  script += shown("isFull", "s.isFullPath(\"/x\") + \" \" + s.isFullPath(\"x/y\") + \" \" + s.isFullPath(\"\")") +
            shown("gameDir", "\"[\" + s.getGameDir() + \"]\"");
  const std::string log = run(script);
  for (const Case &c : cases)
    EXPECT_NE(log.find(std::string("full [") + c.full + "]\n"), std::string::npos) << c.base << " + " << c.relative << log;
  EXPECT_NE(log.find("isFull true false false"), std::string::npos) << log;
  EXPECT_NE(log.find("gameDir [" + ov_exe_folder().text() + "]"), std::string::npos) << log;
}

namespace
{
// The agent's and the autostart's folders in the test's tree.
class AgentControl : public LauncherSystemModule
{
protected:
  // The old values are saved before they are replaced, with an unset variable stored as empty
  // text. The runtime folder gets mode 0700 because the XDG rules demand that only its owner can
  // enter it. The launcher's id is fixed because it appears in the agent's target and in the
  // autostart file's name.
  void SetUp() override
  {
    LauncherSystemModule::SetUp();
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
    {
      const char *old = getenv(name);
      saved.push_back({name, old ? old : ""});
    }
    tree.folder("data");
    tree.folder("config");
    tree.folder("runtime");
    chmod(tree.file("runtime").c_str(), 0700);
    setenv("XDG_DATA_HOME", tree.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", tree.file("config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", tree.file("runtime").c_str(), 1);
    state.launcherId = "ovtest";
  }
  // The base goes first, while the variables still lead into the tree, so that work ending there
  // can't reach the user's real folders. Empty text is turned back into an unset variable, which
  // XDG treats alike.
  void TearDown() override
  {
    LauncherSystemModule::TearDown();
    for (const auto &[name, value] : saved)
      value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
  }
  // Collects the contents of the target files, not their names, so the tests don't depend on how
  // the files are named.
  std::set<std::string> targets()
  {
    std::set<std::string> texts;
    for (const OvPath &p : ov_find_files(tree.file("data/Brannoc/TessAgent/targets"), "*.blk", false))
      texts.insert(readText(p.text()));
    return texts;
  }
  std::vector<std::pair<std::string, std::string>> saved;
};
} // namespace

// Enabling needs a folder and a project; without either the call is dropped and its callback stays
// silent. Disabling is looser: the folder alone finds the target to remove, and even an empty
// folder is reported as true.
TEST_F(AgentControl, EnableBgUpdateWritesAndRemovesTheTargetOfAFolder)
{
  const std::string game = tree.file("games/vantorra");
  tree.folder("games/vantorra");
  run("s.enableBgUpdate(true, " + literal(game) + ", \"vantorra\", \"production\", \"en\", @(ok) print(\"enabled \" + ok + \"\\n\"))\n"
      "s.enableBgUpdate(true, \"\", \"vantorra\", \"\", \"en\", @(ok) print(\"empty folder called\\n\"))\n"
      "s.enableBgUpdate(true, " + literal(game) + ", \"\", \"\", \"en\", @(ok) print(\"empty project called\\n\"))\n");
  ASSERT_TRUE(log_shows("enabled true"));
  const std::set<std::string> written = targets();
  ASSERT_EQ(written.size(), 1u);
  const std::string target = *written.begin();
  EXPECT_NE(target.find("folder:t=" + inQuotes(game)), std::string::npos) << target;
  EXPECT_NE(target.find("project:t=\"vantorra\""), std::string::npos) << target;
  EXPECT_NE(target.find("tag:t=\"production\""), std::string::npos) << target;
  EXPECT_NE(target.find("launcher:t=\"ovtest\""), std::string::npos) << target;
  // Both refused calls would print a text that ends in "called", so one search covers them.
  EXPECT_EQ(TestLogFile::instance().since().find("called"), std::string::npos);
  shutdown_script();

  // Removing with empty texts is accepted and reported.
  run("s.enableBgUpdate(false, " + literal(game) + ", \"\", \"\", \"\", @(ok) print(\"disabled \" + ok + \"\\n\"))\n");
  ASSERT_TRUE(log_shows("disabled true"));
  EXPECT_TRUE(targets().empty());
  shutdown_script();
  run("s.enableBgUpdate(false, \"\", \"\", \"\", \"\", @(ok) print(\"empty disabled \" + ok + \"\\n\"))\n");
  EXPECT_TRUE(log_shows("empty disabled true"));
}

TEST_F(AgentControl, ASecondJobWhileOneRunsIsIgnored)
{
  // An agent that takes the connection and never answers keeps the first
  // job in its reload message for the notification's whole limit.
  tree.folder("runtime/brannoc");
  const std::string address = single_instance_address("jnagent");
  const int agent = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  // Strictly less, because strcpy also copies the closing zero byte.
  ASSERT_LT(address.size(), sizeof(sa.sun_path));
  strcpy(sa.sun_path, address.c_str());
  ASSERT_EQ(bind(agent, (const sockaddr *)&sa, sizeof(sa)), 0);
  // Listening is enough: the kernel completes a client's connection from the backlog without an
  // accept, so the client connects and then waits for an answer.
  ASSERT_EQ(listen(agent, 4), 0);
  tree.folder("g1");
  tree.folder("g2");
  run("s.enableBgUpdate(true, " + literal(tree.file("g1")) + ", \"vantorra\", \"\", \"en\", @(ok) print(\"first \" + ok + \"\\n\"))\n"
      "s.enableBgUpdate(true, " + literal(tree.file("g2")) + ", \"vantorra\", \"\", \"en\", @(ok) print(\"second \" + ok + \"\\n\"))\n");
  EXPECT_TRUE(log_shows("first true"));
  close(agent);
  launcher_threads().stopAll();
  // The condition is never true, so this runs callbacks for the full time and gives a wrongly
  // started second job the chance to show itself.
  run_callbacks_until([] { return false; }, 50);
  EXPECT_EQ(TestLogFile::instance().since().find("second"), std::string::npos);
  EXPECT_EQ(targets().size(), 1u);
}

// With this flag set, the target leaves out the launcher entry that is otherwise written with the
// launcher's id.
TEST_F(AgentControl, AWithoutSelfUpdaterTargetNamesNoLauncher)
{
  state.selfUpdaterNotStarted = true;
  tree.folder("g");
  run("s.enableBgUpdate(true, " + literal(tree.file("g")) + ", \"vantorra\", \"\", \"en\", @(ok) print(\"enabled \" + ok + \"\\n\"))\n");
  ASSERT_TRUE(log_shows("enabled true"));
  ASSERT_EQ(targets().size(), 1u);
  EXPECT_EQ(targets().begin()->find("launcher:t="), std::string::npos) << *targets().begin();
}

TEST_F(AgentControl, SetAutoexecutionWritesTheEntryOnlyWhileAProjectIsBusy)
{
  struct Case
  {
    const char *what;
    bool enable;
    std::vector<int32_t> states;
    bool written;
  };
  // Unknown, done and seeding count as idle, while state 3 counts as busy. One busy project among
  // idle ones is enough for the entry to be written.
  const Case cases[] = {
    {"no project", true, {}, false},
    {"every project idle", true, {OV2_STATE_UNKNOWN, OV2_STATE_DONE, OV2_STATE_SEEDING}, false},
    {"one busy", true, {OV2_STATE_DONE, 3}, true},
    {"disabled while busy", false, {3}, false},
  };
  const std::string entry = tree.file("config/autostart/ovtest.desktop");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // An old entry is put in place for each row. The rows that expect no file thus show that it is
    // removed, and the busy row that "Exec=old" is replaced by the launcher's own path.
    tree.write("config/autostart/ovtest.desktop", "[Desktop Entry]\nExec=old\n");
    std::vector<std::unique_ptr<FakeDownloadProject>> projects;
    for (size_t i = 0; i < c.states.size(); i++)
    {
      const std::string name = std::to_string(i);
      projects.push_back(std::make_unique<FakeDownloadProject>(name));
      projects.back()->state = c.states[i];
      // The project record keeps a plain pointer to the fake, which the vector owns. The records
      // must therefore be destroyed before the vector goes out of scope at the end of the row.
      get_downloader_project(state, name, tree.file(name))->project = projects.back().get();
    }
    run(std::string("s.setAutoexecution(") + (c.enable ? "true" : "false") + ")\n");
    EXPECT_EQ(ov_file_exists(entry), c.written);
    if (c.written)
    {
      EXPECT_NE(readText(entry).find("Exec=" + ov_exe_path().text()), std::string::npos) << readText(entry);
    }
    destroy_downloader_projects();
    shutdown_script();
  }
}

// Each row enables updates for a folder, with the agent's program file in place, and then removes
// the target in one of two ways. Both empty the targets, but uninstalling also deletes the program
// file, after which bgUpdateWasUsed() turns false.
TEST_F(AgentControl, OnlyUninstallingTheLastFolderRemovesTheAgentsFiles)
{
  struct Case
  {
    const char *what;
    std::string removal; // the script's call that removes the folder's target
    bool agentStays;
  };
  const std::string game = tree.file("games/vantorra");
  tree.folder("games/vantorra");
  const Case cases[] = {
    {"enableBgUpdate(false) only tells the agent to quit",
      "s.enableBgUpdate(false, " + literal(game) + ", \"\", \"\", \"\", @(ok) print(\"removed \" + ok + \"\\n\"))\n", true},
    {"uninstallBgUpdate also removes its program", "s.uninstallBgUpdate(" + literal(game) + ")\nprint(\"removed true\\n\")\n", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // An installed agent: its program file in its folder.
    tree.write("data/Brannoc/Program Files (x86)/TessAgent/jnagent", "agent");
    run("s.enableBgUpdate(true, " + literal(game) + ", \"vantorra\", \"\", \"en\", @(ok) print(\"enabled \" + ok + \"\\n\"))\n" +
        shown("used", "s.bgUpdateWasUsed()"));
    ASSERT_TRUE(log_shows("enabled true"));
    EXPECT_TRUE(log_shows("used true"));
    ASSERT_EQ(targets().size(), 1u);
    shutdown_script();
    // Both runs print "used", so the answer from the first must not satisfy the check on the
    // second.
    TestLogFile::instance().mark();
    run(c.removal + shown("used", "s.bgUpdateWasUsed()"));
    ASSERT_TRUE(log_shows("removed true"));
    EXPECT_TRUE(targets().empty());
    EXPECT_EQ(tree.exists("data/Brannoc/Program Files (x86)/TessAgent/jnagent"), c.agentStays);
    EXPECT_TRUE(log_shows(c.agentStays ? "used true" : "used false"));
    shutdown_script();
  }
}

TEST_F(AgentControl, BackgroundCompleteRecordsTheLastActivity)
{
  state.lastCompletionTime = LAUNCHER_TIME_UNSET;
  run("s.backgroundComplete()\n");
  // The clock is read again after the script has run, so the recorded time may lie a little behind
  // it; the 5 leaves room for that.
  EXPECT_GE(state.lastCompletionTime, launcher_now() - 5);
}

// Values that depend on the machine are checked by type or sign, such as the SSE answer and the
// free space of /tmp. The rest is made fixed: LC_ALL sets the three language codes, and the
// resolution limit is beyond real displays, so the list falls back to that one entry. An unknown
// path has 0 bytes free, and an empty or unknown library exports nothing.
TEST_F(LauncherSystemModule, SystemInformationHasItsShapes)
{
  setenv("LC_ALL", "pt_PT.UTF-8", 1);
  const std::string log = run(
    shown("constants", "s.SW_SHOWNORMAL + \" \" + s.SW_SHOWMINIMIZED + \" \" + s.SW_SHOWMAXIMIZED + \" \" + s.platformWindows + "
                       "\" \" + s.platformLinux + \" \" + s.MOUNT_UPDATE") +
    shown("lang", "s.getSystemLang() + \" \" + s.getSystemSubLang() + \" \" + s.getSystemLocation()") +
    shown("sse", "type(s.haveSSE41()) + \" nvidia \" + s.isNvidia()") +
    "let r = s.getResolutions(100000, 50000)\n" + shown("modes", "r.len() + \" [\" + r[0] + \"]\"") +
    shown("export", "s.dllExportExist(\"libc.so.6\", \"printf\") + \" \" + s.dllExportExist(\"libc.so.6\", \"no_such_fn\") + "
                    "\" \" + s.dllExportExist(\"\", \"printf\") + \" \" + s.dllExportExist(\"libnothing.so\", \"x\")") +
    shown("disk", "(s.getFreeDisk(\"/tmp\") > 0) + \" \" + s.getFreeDisk(\"/no/such/path\")") +
    "s.getGpuInfo(@(name, memory) print(\"gpu [\" + name + \"] \" + type(memory) + \"\\n\"))\n");
  unsetenv("LC_ALL");
  EXPECT_NE(log.find("constants 1 2 3 0 1 2"), std::string::npos) << log;
  EXPECT_NE(log.find("lang pt uk pt"), std::string::npos) << log;
  EXPECT_NE(log.find("sse bool nvidia false"), std::string::npos) << log;
  EXPECT_NE(log.find("modes 1 [100000 x 50000]"), std::string::npos) << log;
  EXPECT_NE(log.find("export true false false false"), std::string::npos) << log;
  EXPECT_NE(log.find("disk true 0"), std::string::npos) << log;
  // The adapter's name and memory arrive through a callback, so they are awaited and not searched
  // for in the returned log.
  EXPECT_TRUE(log_shows("] integer"));
}

// Four handlers are offered and two are kept: an empty mount name or an empty folder drops the
// call. The callback may be a function or a text, and a text is stored as the callback's name.
TEST_F(LauncherSystemModule, OvpSectionHandlersAreKeptPerProjectAndNeedEveryText)
{
  const std::string game = tree.file("game");
  const std::string log = run(
    "s.ovpSectionZipHandler(" + literal(game) + ", \"vantorra\", \"ui\", \"ui/\", @(ok) null, true)\n"
    "s.ovpSectionZipHandler(" + literal(game) + ", \"vantorra\", \"extra\", \"extra/\", \"extra_mounted\", false)\n"
    "s.ovpSectionZipHandler(" + literal(game) + ", \"vantorra\", \"nameless\", \"\", \"x\", false)\n"
    "s.ovpSectionZipHandler(\"\", \"vantorra\", \"ui\", \"ui/\", \"x\", false)\n" +
    shown("handled", "s.ovpHandleZipSection(" + literal(game) + ", \"vantorra\")") +
    shown("no handler", "s.ovpHandleZipSection(" + literal(game) + ", \"other\")") +
    shown("empty", "s.ovpHandleZipSection(\"\", \"vantorra\")"));
  // No loader here: no engine project, so no package description to mount from.
  EXPECT_NE(log.find("handled false"), std::string::npos) << log;
  EXPECT_NE(log.find("no handler false"), std::string::npos) << log;
  EXPECT_NE(log.find("empty false"), std::string::npos) << log;
  // Projects are found by name and folder together, and the name comes first here while the script
  // calls put the folder first.
  const DownloaderProject *p = get_downloader_project(state, "vantorra", game);
  // An ASSERT, because at() below would throw on a missing section.
  ASSERT_EQ(p->zipSectionHandlers.size(), 2u);
  EXPECT_EQ(p->zipSectionHandlers.at("ui")->mountName, "ui/");
  EXPECT_TRUE(p->zipSectionHandlers.at("ui")->checkSignature);
  EXPECT_EQ(p->zipSectionHandlers.at("extra")->callback.get()->name, "extra_mounted");
  EXPECT_FALSE(p->zipSectionHandlers.at("extra")->checkSignature);
  // The same project name with an empty folder is a separate project, and the refused fourth call
  // must have left nothing in it.
  EXPECT_EQ(get_downloader_project(state, "vantorra", "")->zipSectionHandlers.size(), 0u);
  shutdown_script();
}
