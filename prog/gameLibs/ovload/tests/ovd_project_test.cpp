/*
 * Drives a downloader project through its public interface against small generated games and
 * compares the text lines that its callback records. A test creates the project on the fixture's
 * loader, starts one action inside run(), and gets back the lines that arrived until the project
 * was idle again. The loader knows the public half of a key made once for the suite, so a game
 * built with that key passes as signed and one built with a null key does not. Some tests cast the
 * project to OvdProject to read what the interface does not show.
 */
#include "ovd_loader.h"
#include "ovd_testLoader.h"
#include "ovd_project.h"
#include "ovd_recordingCallback.h"
#include "ovd_testGame.h"

#include <ov_logCapture.h>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace
{
struct LoaderOwner
{
  // The loader is given up through its own release(), so unique_ptr needs this in place of a plain
  // delete.
  void operator()(OvdLoader *l) const { l->release(); }
};

struct ProjectTest : ::testing::Test
{
  // One key serves the whole suite; it is held as a raw pointer and freed after the last test.
  static void SetUpTestSuite() { maker = make_key().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(maker); }

  ProjectTest() { loader->setOvpSignKey(public_pem(maker)); }

  IOvmira2DownloaderProject *create(const TestGame &game)
  {
    return loader->createProject(game.name.c_str(), game.dir.path.c_str(), &cb);
  }

  // Polls until the project is idle again after `action` and answers what
  // arrived (the first state line of the project excluded).
  std::vector<std::string> run(IOvmira2DownloaderProject *project, const std::function<void()> &action)
  {
    // Lines of before the action are dropped. The "state 0 from 0" that creation leaves would
    // otherwise look like the end of the action and break the loop on the first pass.
    cb.take();
    action();
    std::vector<std::string> seen;
    // After 20 seconds the loop gives up and answers what it has, so that an action that never
    // ends fails a comparison instead of hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until)
    {
      project->poll();
      for (std::string &line : cb.take())
        seen.push_back(std::move(line));
      // A failed preparation too ends in the terminated notification.
      if (!seen.empty() && seen.back().rfind("state 0 from", 0) == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return seen;
  }

  std::vector<std::string> bad_files(const std::vector<std::string> &seen)
  {
    // Only the first "bad" line counts. "bad hd/tex.dds game.exe" is cut after its four leading
    // characters and split at the spaces into two names, so names with spaces cannot be used here.
    // No such line gives an empty list, which is what the intact cases expect.
    for (const std::string &s : seen)
      if (s.rfind("bad", 0) == 0)
        return ov_split(s.size() > 4 ? s.substr(4) : "", ' ');
    return {};
  }

  static EVP_PKEY *maker;
  RecordingCallback cb;
  TempFolder store;
  // Declared last and so destroyed first: the loader goes while its callback and its store folder
  // still exist.
  std::unique_ptr<OvdLoader, LoaderOwner> loader{ovd_test_loader<OvdLoader>(store.path)};
};
EVP_PKEY *ProjectTest::maker = nullptr;

void corrupt_entry(const TestGame &game)
{
  // Same size, other bytes: only the CRC tells.
  ov_write_file(game.at("pak/two.dat"), "SECOND ENTRY");
  // Writing gave the entry a new time; the old one is put back so that the time check has nothing
  // to report either.
  ov_set_file_time(game.at("pak/two.dat"), TestGame::ENTRY_TIME);
}
} // namespace

TEST_F(ProjectTest, CreationReportsIdleOnTheCreatingThreadAndReusesTheProject)
{
  TestGame game(maker);
  IOvmira2DownloaderProject *project = create(game);
  ASSERT_NE(project, nullptr);
  // The line is there without a poll: it arrives inside createProject().
  EXPECT_EQ(cb.take(), std::vector<std::string>{"state 0 from 0"});
  EXPECT_EQ(create(game), project);
  EXPECT_EQ(loader->createProject("", game.dir.path.c_str(), &cb), nullptr);
  EXPECT_EQ(loader->createProject("x", game.dir.path.c_str(), nullptr), nullptr);
  EXPECT_EQ(std::string(project->getOvpPath()), game.ovp().text());
  EXPECT_FALSE(project->pause());
  OvdNetStatus status = {};
  EXPECT_FALSE(project->getNetStatus(&status));
  EXPECT_EQ(project->getPeers(), nullptr);
}

// Each row damages a fresh game in one way and names the files that the check has to report, in
// order.
TEST_F(ProjectTest, FastCheckFindsExactlyTheDamagedFiles)
{
  const struct
  {
    const char *name;
    // Mode 0 reports a file whose time differs from the description, mode 1 lets it pass, and mode
    // 2 sets the time back instead of reporting it.
    int32_t mode;
    std::function<void(TestGame &)> damage;
    std::vector<std::string> bad;
  } cases[] = {
    {"intact", 0, [](TestGame &) {}, {}},
    {"size", 0, [](TestGame &g) { ov_write_file(g.at("data/readme.txt"), "longer text"); }, {"data/readme.txt"}},
    {"missing", 0, [](TestGame &g) { ov_delete_file(g.at("data/a.bin")); }, {"data/a.bin"}},
    {"time checked", 0, [](TestGame &g) { ov_set_file_time(g.at("game.exe"), 1700000000); }, {"game.exe"}},
    {"time ignored", 1, [](TestGame &g) { ov_set_file_time(g.at("game.exe"), 1700000000); }, {}},
    {"time forced", 2, [](TestGame &g) { ov_set_file_time(g.at("game.exe"), 1700000000); }, {}},
    {"archive entry repaired", 0, corrupt_entry, {}},
    {"pending update list", 1,
      [](TestGame &g) {
        // The list is bencoded: one string of 10 bytes, "hd/tex.dds". That file is reported
        // although nothing touched it, and the changed time of game.exe counts again although mode
        // 1 ignores it two rows above.
        ov_write_file(OvPath(g.ovp().text() + ".update"), "l10:hd/tex.ddse");
        ov_set_file_time(g.at("game.exe"), 1700000000);
      },
      {"hd/tex.dds", "game.exe"}},
  };
  int round = 0;
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // One loader lives through all rows and hands back a project it already has, so each row gets
    // a name of its own, from "game1" on.
    TestGame game(maker, std::string("game").append(std::to_string(++round)));
    IOvmira2DownloaderProject *project = create(game);
    project->setFileTimeCheckMode(c.mode);
    c.damage(game);
    const std::vector<std::string> seen = run(project, [&] { project->checkFast(); });
    EXPECT_EQ(bad_files(seen), c.bad);
    // "check done" comes only when nothing is bad; otherwise the "bad" line stands in its place.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "check done"), c.bad.empty() ? 1 : 0);
    // Back to idle from state 1 means that the check itself ran. A preparation that failed ends in
    // "state 0 from 0".
    EXPECT_EQ(seen.back(), "state 0 from 1");
  }
}

TEST_F(ProjectTest, ForcedTimesAndRepairsLeaveTheFilesRight)
{
  TestGame game(maker);
  IOvmira2DownloaderProject *project = create(game);
  ov_set_file_time(game.at("game.exe"), 1700000000);
  corrupt_entry(game);
  // One check has to mend both damages: the time goes from 1700000000 back to 1600000001, and the
  // entry gets its lower-case bytes again.
  project->setFileTimeCheckMode(2);
  run(project, [&] { project->checkFast(); });
  EXPECT_EQ(ov_file_mtime(game.at("game.exe")), 1600000001);
  OvBytes repaired;
  ov_read_file(game.at("pak/two.dat"), repaired);
  EXPECT_EQ(std::string(repaired.begin(), repaired.end()), "second entry");
  // The forced file is not reported but the download will hash it.
  OvdProject *p = static_cast<OvdProject *>(project);
  EXPECT_TRUE(p->fastCheckResult.test(0));
  EXPECT_FALSE(p->fastCheckResult.test(1));
}

TEST_F(ProjectTest, OnlySignedDescriptionsAreUsed)
{
  TestGame unsigned_game(nullptr, "unsigned");
  IOvmira2DownloaderProject *project = create(unsigned_game);
  EXPECT_EQ(project->getOvp(), nullptr);
  // Error 4 is the refusal of the description; the action ends before the state ever leaves 0.
  std::vector<std::string> seen = run(project, [&] { project->checkFast(); });
  EXPECT_EQ(seen, (std::vector<std::string>{"error 4", "terminated", "state 0 from 0"}));

  // The developer switch lets it through, with a line in the log.
  loader->setAllowUnsignedOvp(true);
  // The switch is set on the loader after the project was made and refused once, and the next
  // check on the same project already obeys it.
  LogCapture log;
  seen = run(project, [&] { project->checkFast(); });
  EXPECT_EQ(seen.back(), "state 0 from 1");
  bool logged = false;
  for (const std::string &l : log.lines())
    logged = logged || l.find("without a valid signature") != std::string::npos;
  EXPECT_TRUE(logged);
  // getOvp() answered null while the description was refused. The object it hands out now is given
  // back with release().
  IOvmira2Ovp *copy = project->getOvp();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getFileCount(), 7u); // five files and the two archive parts
  copy->release();
}

TEST_F(ProjectTest, PackSelectionAndSizes)
{
  TestGame game(maker);
  IOvmira2DownloaderProject *project = create(game);
  const char *hd[] = {"hd"};
  // "-" names the files outside the packs, so both names together give the sum of the two sizes.
  const char *outside[] = {"-"};
  const char *both[] = {"hd", "-"};
  EXPECT_EQ(project->getPacksFilesSize(hd, 1), 5000u);
  const uint64_t rest = project->getPacksFilesSize(outside, 1);
  EXPECT_EQ(project->getPacksFilesSize(both, 2), rest + 5000);
  EXPECT_EQ(project->getPackFilesSize("hd"), 5000u);

  OvdProject *p = static_cast<OvdProject *>(project);
  // isFileWanted() is asked directly, with no action to load the description first, so the test
  // loads it.
  ASSERT_TRUE(p->loadOvp(1));
  auto wanted = [&] {
    std::string out;
    for (size_t i = 0; i < p->ovp.files.size(); ++i)
      out += p->isFileWanted(i) ? '1' : '0';
    return out;
  };
  EXPECT_EQ(wanted(), "11101"); // hd/tex.dds is in a pack that is not enabled
  project->enablePack("hd");
  EXPECT_EQ(wanted(), "11111");
  // With strict tags the files outside the packs drop out too, and only the one of the enabled
  // pack "hd" is left.
  project->setStrictTags();
  EXPECT_EQ(wanted(), "00010");

  // Request files name the packs; a partial request brings only present files.
  TestGame other(maker, "other");
  ov_create_folders(other.at("req"));
  ov_write_file(other.at("req/hd.rqp"), "1");
  IOvmira2DownloaderProject *second = create(other);
  second->enableContentPacks(other.at("req").c_str());
  OvdProject *q = static_cast<OvdProject *>(second);
  ASSERT_TRUE(q->loadOvp(1));
  EXPECT_TRUE(q->enabledPacks.empty());
  EXPECT_TRUE(q->isFileWanted(3));
  ov_delete_file(other.at("hd/tex.dds"));
  // Put back to Undecided, the choice is made anew, now with the file gone from the disk: the same
  // file that was wanted above no longer is.
  q->ovp.files[3].partialPick = OvdPartialPick::Undecided;
  EXPECT_FALSE(q->isFileWanted(3));
}

TEST_F(ProjectTest, ErrorsAreReportedOnceUntilStop)
{
  TestGame game(nullptr, "nosign");
  IOvmira2DownloaderProject *project = create(game);
  EXPECT_EQ(run(project, [&] { project->checkFast(); }), (std::vector<std::string>{"error 4", "terminated", "state 0 from 0"}));
  // checkFast stops first, which clears the last error: reported again.
  EXPECT_EQ(run(project, [&] { project->checkFast(); }), (std::vector<std::string>{"error 4", "terminated", "state 0 from 0"}));
  // A request that fails again without a stop is reported again as well.
  EXPECT_EQ(run(project, [&] { project->download(); }), (std::vector<std::string>{"error 4", "terminated", "state 0 from 0"}));
}

TEST_F(ProjectTest, PurifyWithoutMasksReturns)
{
  TestGame game(maker);
  IOvmira2DownloaderProject *project = create(game);
  const char *ignore[] = {"*.cfg"};
  // A null list with a count of 3 and a real list with a count of 0 both mean no masks. The state
  // is read with no poll in between, so the calls themselves must not have started anything.
  project->purifyEx(nullptr, 3, ignore, 1);
  project->purifyEx(ignore, 0, ignore, 1);
  EXPECT_EQ(project->getState(), OV2_STATE_UNKNOWN);
}

TEST_F(ProjectTest, ForcedPeersAreResolvedOffTheCallersThread)
{
  loader->forceAddPeer("127.0.0.1", 6881);
  loader->forceAddPeer("localhost", 6882);
  loader->forceAddPeer("127.0.0.1", 6881);
  loader->waitForResolutions();
  const std::set<std::pair<std::string, int32_t>> expected = {{"127.0.0.1", 6881}, {"127.0.0.1", 6882}};
  EXPECT_EQ(loader->forcedPeers(), expected);
}
