/*
 * Runs partial downloads and a seed of OvdProject against a small game installed on disk.
 * Requested files join the selection that prepare builds, and requestPackFiles then leaves a
 * request file for their pack: .rqp for some of its files, .rq2 for the whole pack. The later
 * tests run whole actions, directly, on a thread that has to be stopped, or through the project's
 * own queue, and judge them by log lines and notifications.
 */
#include "ovd_actionTest.h"
#include "ovd_fileUtils.h"
#include "ovd_partial.h"

#include <ov_logCapture.h>

#include <chrono>
#include <thread>

namespace
{
struct PartialDownload : ActionTest
{
  PartialDownload()
  {
    // The pack "hd" of two files, neither enabled.
    game.files.insert(game.files.begin() + 3, {"hd/more.dds", "more texture", 1600000350});
    // The extra file has to be in the list before the game is installed. It goes in at place 3, so
    // hd/tex.dds stays entry 2, the bit that the selection checks use.
    game.install();
  }
  OvdProject &project(const std::vector<std::string> &requested)
  {
    OvdProject &p = makeProject();
    p.contentPackFolder = game.at("packs");
    for (const std::string &path : requested)
      p.requestedFiles.insert(OvPath(path));
    return p;
  }
  std::string request(const char *name)
  {
    OvBytes bytes;
    // "-" stands for a missing file, which keeps it apart from an existing one with any content
    // used here.
    return ov_read_file(game.at(std::string("packs/") + name), bytes) ? std::string(bytes.begin(), bytes.end()) : "-";
  }
};
} // namespace

TEST_F(PartialDownload, RequestedFilesJoinTheSelectionWithTheirPackRequests)
{
  const struct
  {
    const char *name;
    std::vector<std::string> requested;
    std::vector<std::string> existing; // request files there before
    bool added;
    // Request files that exist beforehand hold "0". After the call "0" therefore means left alone,
    // "1" written by the call, and "-" absent or removed, as hd.rqp is once the whole pack is
    // requested.
    std::string rqp, rq2;
    std::vector<std::string> lines;
  } cases[] = {
    {"one file of a pack", {"hd/tex.dds"}, {}, true, "1", "-", {"Additional download hd/tex.dds"}},
    {"the whole pack", {"hd/tex.dds", "HD/More.dds"}, {"hd.rqp"}, true, "-", "1",
      {"Additional download hd/more.dds", "Additional download hd/tex.dds",
        "@packs/hd.rq2 created because all pack files are requested"}},
    {"a pack already requested whole", {"hd/tex.dds"}, {"hd.rq2"}, true, "-", "0", {}},
    {"a pack already requested in part", {"hd/tex.dds"}, {"hd.rqp"}, true, "0", "-", {}},
    {"a file outside packs", {"@data/readme.txt", "hd/none.dds"}, {}, false, "-", "-",
      {"File hd/none.dds not found in @game.ovp"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    ov_delete_tree(game.at("packs"), false);
    for (const std::string &name : c.existing)
      install_test_file(game.dir.path, {"packs/" + name, "0", 1});
    std::vector<std::string> requested;
    for (std::string path : c.requested)
      requested.push_back(path[0] == '@' ? game.at(path.substr(1)).text() : path);
    OvdProject &p = project(requested);
    OvdProject::PartialDownload action(&p);
    ASSERT_TRUE(action.prepare());
    // Read before requestPackFiles runs, to show that it is this call and not prepare that selects
    // the file.
    const bool tex_selected = action.selection.test(2);
    LogCapture log;
    OvdBitSet added;
    EXPECT_EQ(action.requestPackFiles(&added), c.added);
    EXPECT_FALSE(tex_selected);
    EXPECT_EQ(action.selection.test(2), c.added); // hd/tex.dds
    EXPECT_EQ(added.test(2), c.added);
    EXPECT_EQ(request("hd.rqp"), c.rqp);
    EXPECT_EQ(request("hd.rq2"), c.rq2);
    for (std::string line : c.lines)
    {
      for (size_t at; (at = line.find('@')) != std::string::npos;)
        line.replace(at, 1, game.dir.path.text() + "/");
      EXPECT_EQ(log.count(line), 1) << line << ::testing::PrintToString(log.lines());
    }
  }
}

TEST_F(PartialDownload, AFileBoundForThePackageCacheGetsAPlaceholder)
{
  // With the folder gone the requested file is no longer installed, so it has to be downloaded,
  // here by way of the cache.
  ASSERT_TRUE(ov_delete_tree(game.at("hd"), false));
  OvdProject &p = project({"hd/more.dds"});
  p.ovpCacheFolder = game.at("cache");
  OvdProject::PartialDownload action(&p);
  ASSERT_TRUE(action.prepare());
  // The set of added files is optional; null is accepted when the caller has no use for it.
  ASSERT_TRUE(action.requestPackFiles(nullptr));
  EXPECT_EQ(ov_file_size(game.at("cache/hd/more.dds")), 0);
  EXPECT_FALSE(ov_file_exists(game.at("hd/more.dds")));
}

TEST_F(PartialDownload, NothingNewEndsWithoutANotification)
{
  OvdProject &p = project({"game.exe"});
  // A leftover that has to be cleared even though there is nothing to download.
  ASSERT_TRUE(ov_write_file(game.at("game.ovp.resume"), "old"));
  OvdProject::PartialDownload action(&p);
  LogCapture log;
  ASSERT_TRUE(prepareAndRun(action));
  EXPECT_EQ(log.count("Nothing to partial download"), 1);
  EXPECT_EQ(log.count("Obsolete resume info has been removed"), 1);
  EXPECT_TRUE(results().empty());
}

// The seed's resume data declares the installed files complete, so the
// torrent engine seeds them without hashing them again.
TEST_F(PartialDownload, ASeedOfAnInstalledGameIsNotCheckedAgain)
{
  OvdProject &p = makeProject();
  p.enableOvpPacks();
  OvdProject::Seed action(&p);
  LogCapture log;
  // A seed goes on until it is told to stop, so it needs its own thread while this one watches the
  // notifications.
  std::thread runner([&] { prepareAndRun(action); });
  std::vector<std::string> seen;
  // Bounds the wait: if seeding never starts, the test fails after 30 seconds with the lines seen
  // so far instead of hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto seeding = [&] {
    return std::any_of(seen.begin(), seen.end(), [](const std::string &s) { return s.rfind("state 6 ", 0) == 0; });
  };
  while (std::chrono::steady_clock::now() < until && !seeding())
  {
    for (std::string &line : results())
      seen.push_back(std::move(line));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Has to come before join, which would otherwise wait for a seed that nobody stops.
  action.stopEvent.set();
  runner.join();
  EXPECT_EQ(seen.at(0), "state 1 from 0");
  EXPECT_TRUE(seeding()) << ::testing::PrintToString(seen) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "state 1 from 2"), 0);
  // The states alone don't show why no check was needed; the log line tells that the resume data
  // was taken.
  bool trusted = false;
  for (const std::string &line : log.lines())
    trusted = trusted || line.rfind("Inited LT-storage from resume", 0) == 0;
  EXPECT_TRUE(trusted) << ::testing::PrintToString(log.lines());
}

TEST_F(PartialDownload, AnIdleProjectQueuesThePartialDownload)
{
  OvdProject &p = project({});
  const char *paths[] = {"game.exe"};
  LogCapture log;
  EXPECT_TRUE(p.downloadFiles(paths, 1));
  // downloadFiles returns before the action has run, so the log is polled, up to 500 times 10 ms
  // or about 5 seconds.
  for (int i = 0; i < 500 && log.count("Nothing to partial download") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.count("Going to action \"Files update\""), 1);
  EXPECT_EQ(log.count("Nothing to partial download"), 1);
}
