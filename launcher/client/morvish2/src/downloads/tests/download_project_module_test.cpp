/*
 * Runs short scripts against the script module `launcher.ovdownload` and checks both ends: what
 * the script gets back or prints, and what arrives at a fake download engine. The fixture puts the
 * fake loader into the run state, `run` starts a script with ready-made closures, and
 * `engineCalls` and `heldClosures` then read what the script left behind. Projects outlive the
 * script that made them, so some tests shut the script down, set the engine's answers and run a
 * second script on the same project. Table tests call TearDown and SetUp by hand after each row,
 * so a row begins without projects.
 */
#include "downloader_projects.h"
#include "fake_download_engine.h"
#include "log_file.h"
#include "script_host_fixture.h"

#include <ovload/ovd_ovpStatus.h>
#include <ov_file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// Closures the script hands over, each named for the role it plays.
const char *const CLOSURES = "function progress(p) { print($\"CALLED progress\\n\") }\n"
                             "function state(s) { print($\"CALLED state\\n\") }\n"
                             "function done() { print($\"CALLED done\\n\") }\n"
                             "function checked(ok) { print($\"CALLED checked\\n\") }\n"
                             "function failed(e) { print($\"CALLED failed\\n\") }\n"
                             "function broken(files) { print($\"CALLED broken\\n\") }\n"
                             "function net(status) { print($\"CALLED net\\n\") }\n"
                             "function pack(name) { print($\"CALLED pack\\n\") }\n";

// The module over a loader whose projects note what the launcher asks of them.
class DownloadProjectModule : public ScriptHostTest
{
protected:
  void SetUp() override
  {
    // The module reaches its engine through the run state, so the fake has to be in place before a
    // script asks for a project.
    state.loader = &loader;
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder = "/tmp/launcher_dlmodule_" + std::to_string(getpid());
    ov_create_folders(folder);
  }
  void TearDown() override
  {
    // Scripts end first, then the launcher's projects, and only then is the loader taken away and
    // its list emptied. The emptied list is what lets index 0 mean the first project of the next
    // table row.
    ScriptHostTest::TearDown();
    destroy_downloader_projects();
    state.loader = nullptr;
    loader.made.clear();
    ov_delete_tree(folder, false);
  }
  // Runs the script with the module as `m`, the closures and `folder`; the
  // scripts stay up, so the projects keep what the script gave them.
  std::string run(const std::string &script)
  {
    // The prelude and the test's code form one source text, so a call can name `m`, `folder` or
    // `progress` directly.
    start({{"script.nut", "let m = require(\"launcher.ovdownload\")\nlet folder = \"" + folder + "\"\n" +
                            CLOSURES + script}});
    // An ASSERT returns without a value, which a function returning a string does not allow. A
    // failed start is therefore recorded and the log is still handed back.
    EXPECT_TRUE(init_script());
    // The script's own prints and the launcher's debug lines land in the same log, so one string
    // serves both kinds of check.
    return TestLogFile::instance().since();
  }
  // What the script asked of the engine project, after the launcher's own
  // set-up of it; nothing when no project was made.
  std::vector<std::string> engineCalls(size_t project = 0)
  {
    // An empty result can mean no project or a project without recorded calls. Tests that need the
    // difference look at `loader.made` themselves.
    if (project >= loader.made.size())
      return {};
    // A copy, so the filtering below leaves the fake's own record whole.
    std::vector<std::string> calls = loader.made[project]->calls;
    // `rfind` with start 0 can match only at the beginning, which makes it a prefix test. The
    // calls that stay keep their order, so a test can still see that `stopActions` came before
    // `download`.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                  [](const std::string &c) { return c.rfind("setOvpCache ", 0) == 0 || c.rfind("addExtraFile ", 0) == 0; }),
      calls.end());
    return calls;
  }
  FakeDownloadLoader loader{0};
  std::string folder;
};

// The name of the closure in each of a project's holders; "" for an empty one.
std::map<std::string, std::string> heldClosures(const DownloaderProject &p)
{
  const DownloaderProject::Closures &c = p.closures;
  // The table points at the project's holders and takes no reference to a closure. A holder added
  // to `Closures` must be added here too, or the tests will not notice what lands in it.
  const std::pair<const char *, const SqMainHolder *> holders[] = {{"onDone", &c.onDone},
    {"onCheckDone", &c.onCheckDone}, {"onError", &c.onError}, {"onProgress", &c.onProgress}, {"onState", &c.onState},
    {"onBrokenFiles", &c.onBrokenFiles}, {"onPackComplete", &c.onPackComplete}, {"onNetStatus", &c.onNetStatus}};
  std::map<std::string, std::string> names;
  // An empty holder gets an entry as well, so a test can tell that nothing lingers in it.
  for (const auto &[holder, value] : holders)
    names[holder] = value->get() ? value->get()->name : "";
  return names;
}
} // namespace

// Each row gives a call, its debug line, the engine calls in order and the holders that must be
// filled. Starting an operation only stores closures; none of them may run yet.
TEST_F(DownloadProjectModule, LongOperationsStartTheEngineActionWithTheClosuresInTheirPlaces)
{
  struct Case
  {
    const char *call;
    const char *logLine;
    std::vector<std::string> engine;
    std::map<std::string, std::string> held; // the others are empty
  };
  // The closure's parameters decide where a purification puts it: `done` takes none and lands in
  // onDone, `checked` takes one and lands in onCheckDone. The seeding row first starts a download
  // that fills six holders, and only onNetStatus is left afterwards. An update takes its closures
  // from a table by key, so `error = failed` fills onError, and an empty table fills nothing.
  const Case cases[] = {
    {"m.checkFilesFast(folder, \"game\", progress, checked, broken)", "Fast files check", {"stopActions", "checkFast"},
      {{"onProgress", "progress"}, {"onCheckDone", "checked"}, {"onBrokenFiles", "broken"}}},
    {"m.downloadFiles(folder, \"game\", progress, state, done, failed, net, pack)", "Download files",
      {"stopActions", "download"},
      {{"onProgress", "progress"}, {"onState", "state"}, {"onDone", "done"}, {"onError", "failed"},
        {"onNetStatus", "net"}, {"onPackComplete", "pack"}}},
    {"m.updateGameVersion(folder, \"game\", {progress, state, done, error = failed, status = net, pack})", "Update files",
      {"stopActions", "update"},
      {{"onProgress", "progress"}, {"onState", "state"}, {"onDone", "done"}, {"onError", "failed"},
        {"onNetStatus", "net"}, {"onPackComplete", "pack"}}},
    {"m.updateGameVersion(folder, \"game\", {})", "Update files", {"stopActions", "update"}, {}},
    {"m.uninstallGame(folder, \"game\", progress, done, failed)", "Uninstall files", {"stopActions", "uninstall"},
      {{"onProgress", "progress"}, {"onDone", "done"}, {"onError", "failed"}}},
    {"m.downloadFiles(folder, \"game\", progress, state, done, failed, net, pack)\n"
     "m.forceSeeding(folder, \"game\", net)",
      "Forced seeding", {"stopActions", "download", "stopActions", "seed"}, {{"onNetStatus", "net"}}},
    {"m.purifyGame(folder, \"game\", [\"*.tmp\", \"cache/*\"], \"keep/*\", done)", "Purify",
      {"stopActions", "purifyEx *.tmp cache/* | keep/*"}, {{"onDone", "done"}}},
    {"m.purifyGame(folder, \"game\", \"*.tmp\", null, checked)", "Purify", {"stopActions", "purifyEx *.tmp |"},
      {{"onCheckDone", "checked"}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.call);
    const std::string log = run(std::string(c.call) + "\n");
    // The added newline makes the match run to the end of the log line, so a longer line with the
    // same beginning is not accepted.
    EXPECT_NE(log.find(std::string(c.logLine) + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("CALLED"), std::string::npos) << log;
    EXPECT_EQ(engineCalls(), c.engine);
    // Name comes before folder here, the reverse of the script calls. The script has already made
    // this project, so the lookup finds the one that holds its closures.
    std::map<std::string, std::string> held = heldClosures(*get_downloader_project(state, "game", folder));
    for (auto &[holder, name] : held)
    {
      // A holder the row does not name must be empty: for the uninstall row, onState has no entry
      // and "" is expected.
      auto expected = c.held.find(holder);
      EXPECT_EQ(name, expected == c.held.end() ? "" : expected->second) << holder;
    }
    // Without this reset `made[0]` would still be the project of the row before, with its calls
    // and closures. The test framework calls TearDown once more at the end, so each one here is
    // followed by a SetUp.
    TearDown();
    SetUp();
  }
}

// These calls go straight to the engine project. The exact comparison of the engine calls also
// shows that, unlike the long operations, they do not stop running actions first.
TEST_F(DownloadProjectModule, SmallerOperationsReachTheEngineProject)
{
  struct Case
  {
    const char *call;
    const char *printed;
    std::vector<std::string> engine;
  };
  const Case cases[] = {
    {"m.pauseDownload(folder, \"game\")", "false", {"pause"}},
    // Passed on even when empty.
    {"m.pauseDownload(\"\", \"\")", "false", {"pause"}},
    {"m.resumeDownload(folder, \"game\")", "false", {"resume"}},
    {"m.stopDownload(folder, \"game\")", "null", {"stop"}},
    {"m.resetFastCheckResult(folder, \"game\")", "null", {"resetFastCheckResult"}},
    {"m.ignoreFileTimeInFastCheck(folder, \"game\")", "null", {"setFileTimeCheckMode 1"}},
    {"m.forceFileTimeInFastCheck(folder, \"game\")", "null", {"setFileTimeCheckMode 2"}},
    {"m.enableContentPack(folder, \"game\", \"hd\")", "null", {"enablePack hd"}},
    {"m.setPackPriority(folder, \"game\", \"hd\", 3.7)", "null", {"setPackPriority hd 3"}},
    {"m.getPackFilesSize(folder, \"game\", \"hd\")", "0", {"getPackFilesSize hd"}},
    // Once each, in byte order, by their text; the empty name is left out.
    {"m.getPacksFilesSize(folder, \"game\", [\"zz\", \"aa\", \"\", \"aa\", 5])", "0", {"getPacksFilesSize 5 aa zz"}},
    {"m.getPacksFilesSize(folder, \"game\", \"hd\")", "0", {}},
    {"m.addCleanupMask(folder, \"game\", [1, \"*.bak\", null, \"tmp/*\"])", "null",
      {"addCleanupMask *.bak", "addCleanupMask tmp/*"}},
    {"m.addCleanupIgnoreMask(folder, \"game\", \"saves/*\")", "null", {"addCleanupIgnoreMask saves/*"}},
    {"m.addCleanupIgnoreMask(folder, \"game\", 7)", "null", {}},
    {"m.enableContentPacks(folder, \"game\")", "null",
      {"enableContentPacks " + ov_path_join(ov_path_parent(ov_exe_path().text()), "content").text()}},
    {"m.getErrorDesc(folder, \"game\")", "", {}},
    {"m.ovpExist(folder, \"game\")", "false", {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.call);
    // The brackets keep an empty answer visible: getErrorDesc prints `result <>`. A call that
    // returns nothing prints null.
    const std::string log = run(std::string("let r = ") + c.call + "\nprint($\"result <{r}>\\n\")\n");
    EXPECT_NE(log.find(std::string("result <") + c.printed + ">\n"), std::string::npos) << log;
    EXPECT_EQ(engineCalls(), c.engine);
    TearDown();
    SetUp();
  }
}

TEST_F(DownloadProjectModule, AnswersComeFromTheEngineProject)
{
  // The project is made by the first call; the engine's answers are set before the second.
  run("m.pauseDownload(folder, \"game\")\n");
  // Only the script goes away here. The project stays, so the next run meets the engine project
  // whose answers are set below.
  shutdown_script();
  // The next line indexes the list, so the test has to stop here if no project was made.
  ASSERT_EQ(loader.made.size(), 1u);
  FakeDownloadProject &engine = *loader.made[0];
  engine.switchAnswer = true;
  // Larger than 32 bits can hold: cut to 32 bits it would print as 1705032704, so the full size
  // must survive the way to the script.
  engine.packSize = 6000000000ull;
  engine.errorText = "Not enough space on the disk";
  engine.ovpPath = folder + "/game.ovp";
  // ovpExist answers true only with a description at the engine's path, so a real file is written
  // there.
  write_text(engine.ovpPath, "d4:infod");
  const std::string log = run("let g = \"game\"\nlet hd = \"hd\"\n"
                              "print($\"pause {m.pauseDownload(folder, g)}\\n\")\n"
                              "print($\"resume {m.resumeDownload(folder, g)}\\n\")\n"
                              "print($\"pack {m.getPackFilesSize(folder, g, hd)}\\n\")\n"
                              "let packs = [hd]\n"
                              "print($\"packs {m.getPacksFilesSize(folder, g, packs)}\\n\")\n"
                              "print($\"error <{m.getErrorDesc(folder, g)}>\\n\")\n"
                              "print($\"ovp {m.ovpExist(folder, g)}\\n\")\n");
  for (const char *line : {"pause true\n", "resume true\n", "pack 6000000000\n", "packs 6000000000\n",
         "error <Not enough space on the disk>\n", "ovp true\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_EQ(loader.made.size(), 1u) << "one project per folder and name";
}

TEST_F(DownloadProjectModule, EmptyArgumentsOrNothingToDoReachNoProjectAndCallNoClosure)
{
  struct Case
  {
    const char *call;
    const char *printed;
    bool wrongParameters; // whether "Wrong function parameters" is written
    // Null by default, so a row that expects no further line can end after the flag.
    const char *line = nullptr; // another debug line written
  };
  // The long operations and the two file time modes report empty arguments in the log; the other
  // calls here return null, false or 0 quietly. One bad entry refuses a whole purification, while
  // addCleanupMask just skips it. The newline in the mask messages matters: without it, the
  // shorter text would also match the one that ends in "or null".
  const Case cases[] = {
    {"m.checkFilesFast(\"\", \"game\", progress, checked, broken)", "null", true},
    {"m.downloadFiles(folder, \"\", progress, state, done, failed, net, pack)", "null", true},
    {"m.updateGameVersion(\"\", \"\", {done})", "null", true},
    {"m.uninstallGame(\"\", \"game\", progress, done, failed)", "null", true},
    {"m.purifyGame(\"\", \"game\", \"*.tmp\", null, done)", "null", true},
    {"m.forceSeeding(folder, \"\", net)", "null", true},
    {"m.ignoreFileTimeInFastCheck(\"\", \"game\")", "null", true},
    {"m.forceFileTimeInFastCheck(folder, \"\")", "null", true},
    {"m.resetFastCheckResult(\"\", \"game\")", "null", false},
    {"m.ovpExist(folder, \"\")", "false", false},
    {"m.enableContentPack(folder, \"game\", \"\")", "null", false},
    {"m.enableContentPacks(\"\", \"game\")", "null", false},
    {"m.setPackPriority(\"\", \"game\", \"hd\", 1)", "null", false},
    {"m.getPackFilesSize(folder, \"game\", \"\")", "0", false},
    {"m.getPacksFilesSize(\"\", \"game\", [\"hd\"])", "0", false},
    {"m.addCleanupMask(folder, \"\", \"*.tmp\")", "null", false},
    {"m.addCleanupIgnoreMask(\"\", \"game\", \"*.tmp\")", "null", false},
    // A purification with nothing to remove, or with a bad mask, does nothing.
    {"m.purifyGame(folder, \"game\", [], null, done)", "null", false},
    {"m.purifyGame(folder, \"game\", null, null, done)", "null", false, "Ignore mask must be array or string\n"},
    {"m.purifyGame(folder, \"game\", \"*.tmp\", 5, done)", "null", false,
      "Ignore mask must be array or string or null\n"},
    {"m.purifyGame(folder, \"game\", [\"*.tmp\", 1], null, done)", "null", false, "File mask must be string\n"},
    {"m.purifyGame(folder, \"game\", \"*.tmp\", [\"keep\", null], done)", "null", false, "File mask must be string\n"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.call);
    const std::string log = run(std::string("let r = ") + c.call + "\nprint($\"result <{r}>\\n\")\n");
    EXPECT_NE(log.find(std::string("result <") + c.printed + ">\n"), std::string::npos) << log;
    // Compared in both directions, so the warning also fails the test where a row does not expect
    // it.
    EXPECT_EQ(log.find("Wrong function parameters") != std::string::npos, c.wrongParameters) << log;
    if (c.line)
    {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("CALLED"), std::string::npos) << log;
    EXPECT_TRUE(loader.made.empty()) << "no project is made";
    TearDown();
    SetUp();
  }
}

// The error is thrown at the call itself. The script catches and prints it, so the script still
// starts normally and the message can be read from the log.
TEST_F(DownloadProjectModule, ArgumentsOfAWrongKindOrCountAreRefusedBeforeAnythingRuns)
{
  struct Case
  {
    const char *call;
    const char *error; // the start of the script error
  };
  // downloadFiles takes exactly eight arguments, so the rows with seven and with nine are both
  // refused. A priority may be a number with a fraction, as the 3.7 of an earlier test shows, but
  // not a text.
  const Case cases[] = {
    {"m.checkFilesFast(5, \"game\", progress, checked, broken)", "Wrong argument type, expected 'string', got 'integer'"},
    {"m.downloadFiles(folder, null, progress, state, done, failed, net, pack)",
      "Wrong argument type, expected 'string', got 'null'"},
    {"m.setPackPriority(folder, \"game\", \"hd\", \"high\")", "Wrong argument type, expected 'integer', got 'string'"},
    {"m.enableContentPack(folder, \"game\", [\"hd\"])", "Wrong argument type, expected 'string', got 'array'"},
    {"m.downloadFiles(folder, \"game\", progress, state, done, error, net)", "wrong number of parameters"},
    {"m.downloadFiles(folder, \"game\", progress, state, done, failed, net, pack, pack)", "wrong number of parameters"},
    {"m.getOvpFiles(folder)", "wrong number of parameters"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.call);
    const std::string log = run(std::string("try { ") + c.call + " } catch (e) { print($\"refused: {e}\\n\") }\n");
    // Only the beginning of the message is fixed; whatever the VM adds after it does not matter.
    EXPECT_NE(log.find(std::string("refused: ") + c.error), std::string::npos) << log;
    EXPECT_EQ(log.find("CALLED"), std::string::npos) << log;
    // A call that got past the argument check would have made a project, so the empty list shows
    // that the refusal came first.
    EXPECT_TRUE(loader.made.empty());
    TearDown();
    SetUp();
  }
}

TEST_F(DownloadProjectModule, SeedingSwitchReachesEveryProjectThatExists)
{
  // The two pause calls only bring the projects into being. The switch names no folder or project
  // and must find both by itself.
  run("m.pauseDownload(folder, \"a\")\nm.pauseDownload(folder, \"b\")\nm.setSeedingOn(true)\n");
  EXPECT_TRUE(get_downloader_project(state, "a", folder)->seedingOn);
  EXPECT_TRUE(get_downloader_project(state, "b", folder)->seedingOn);
  shutdown_script();
  // An integer is accepted in place of a boolean. Both projects were switched on before, so a call
  // that did nothing would be noticed.
  run("m.setSeedingOn(0)\n");
  EXPECT_FALSE(get_downloader_project(state, "a", folder)->seedingOn);
  EXPECT_FALSE(get_downloader_project(state, "b", folder)->seedingOn);
}

namespace
{
// A description's entry as the engine copies it for the launcher: the
// length, the size counted toward the totals (an archive's unpacked size),
// the tags and the check's state.
OvdOvpStatus::File ovpFile(const char *path, int64_t length, int64_t size, std::set<std::string> tags, int32_t state = 0)
{
  // The fields not set here keep their defaults, so the result is a plain file outside any
  // archive, and its `zip_idx` reads as null in the script.
  OvdOvpStatus::File f;
  f.path = path;
  // Derived from the path, so a hash printed beside the wrong file shows up.
  f.hash = std::string("sha-") + path;
  f.length = length;
  f.size = size;
  f.setTags(tags);
  f.state = state;
  return f;
}

// Each file as "index path hash size status zip", then each pack's files
// and each total in name order.
const char *const PRINT_OVP_FILES = "let t = m.getOvpFiles(folder, \"game\")\n"
                                    "foreach (i, f in t.files)\n"
                                    "  print($\"file {i} {f.path} {f.hash} {f.size} {f.status} {f?.zip_idx}\\n\")\n"
                                    "let names = t.packs.keys()\n"
                                    "names.sort()\n"
                                    "foreach (n in names) print($\"pack {n}: {\",\".join(t.packs[n])}\\n\")\n"
                                    "let sized = t.size.keys()\n"
                                    "sized.sort()\n"
                                    "foreach (n in sized) print($\"size {n}: {t.size[n]}\\n\")\n"
                                    "print($\"members {t.len()}\\n\")\n";
} // namespace

TEST_F(DownloadProjectModule, OvpFilesListEveryFileWithItsPacksAndThePackTotals)
{
  // The test keeps this pointer after giving it to the fake and replaces the files through it for
  // the second run, so the description has to live through both.
  OvdOvpStatus *ovp = new OvdOvpStatus;
  // The tag `exe` lacks the `pack_` prefix, so the file belongs to no pack and counts toward the
  // "-" total.
  ovp->files.push_back(ovpFile("bin/game", 1000, 1000, {"exe"}));
  // One file of two packs counts toward both.
  ovp->files.push_back(ovpFile("data/hd.pak", 500, 500, {"pack_HD", "pack_extra"}, 1));
  // An archive counts with its unpacked size; its entry lies in no pack.
  OvdOvpStatus::File archive = ovpFile("data/big.zip", 300, 2000, {"pack_hd", "bin"}, 3);
  archive.kindSet = true;
  archive.kind = 1;
  ovp->files.push_back(archive);
  // Parent 2 is the index of big.zip in this list, which the script sees as `zip_idx`. Hash and
  // size are left unset, so they print as nothing and 0.
  OvdOvpStatus::File part;
  part.path = "data/big/a.bin";
  part.state = 3;
  part.parent = 2;
  ovp->files.push_back(part);
  // Pausing makes the project, so there is an engine project to hang the description on.
  run("m.pauseDownload(folder, \"game\")\n");
  shutdown_script();
  ASSERT_EQ(loader.made.size(), 1u);
  loader.made[0]->ovp = ovp;

  const std::string log = run(PRINT_OVP_FILES);
  // Pack names lose their prefix and are put in lower case, so `pack_HD` and `pack_hd` meet in
  // `hd`. Its total is 500 + 2000 = 2500, although the archive itself is listed with its length of
  // 300. The three members are `files`, `packs` and `size`.
  for (const char *line : {"file 0 bin/game sha-bin/game 1000 0 null\n", "file 1 data/hd.pak sha-data/hd.pak 500 1 null\n",
         "file 2 data/big.zip sha-data/big.zip 300 3 null\n", "file 3 data/big/a.bin  0 3 2\n", "pack extra: 1\n",
         "pack hd: 1,2\n", "size -: 1000\n", "size extra: 500\n", "size hd: 2500\n", "members 3\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  // Two lines, for `extra` and `hd`: files of no pack have a total but no list of their own.
  EXPECT_EQ(TestLogFile::instance().count("pack "), 2) << log;
  shutdown_script();

  // Without a file of no pack there is no "-" total.
  ovp->files = {ovpFile("data/hd.pak", 500, 500, {"pack_HD", "pack_extra"}, 1),
    ovpFile("data/big.zip", 300, 300, {"pack_hd", "bin"}, 3)};
  const std::string packed = run(PRINT_OVP_FILES);
  EXPECT_EQ(packed.find("size -:"), std::string::npos) << packed;
  // 500 from hd.pak and 300 from big.zip, whose length and size are now the same.
  EXPECT_NE(packed.find("size hd: 800\n"), std::string::npos) << packed;
}

// The fake has no description set here. The script gets null and not an empty table, so it must
// test for null before it reads `files`.
TEST_F(DownloadProjectModule, OvpFilesAreNullWithoutALoadedDescription)
{
  const std::string log = run("let files = m.getOvpFiles(folder, \"game\")\nprint($\"files {files}\\n\")\n");
  EXPECT_NE(log.find("files null\n"), std::string::npos) << log;
}
