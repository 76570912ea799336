// The update action: the fast update's decision for each file against the
// old description, the resume plan and "<ovp>.update" it leaves, and two
// whole updates in a row through one loader, each from a local seeder of
// its own, the second after the marker of an unfinished update.
#include "ovd_actionTest.h"
#include "ovd_fileUtils.h"
#include "ovd_resumeData.h"
#include "ovd_testDownload.h"
#include "ovd_update.h"

#include <ov_logCapture.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct UpdatePlan : ActionTest
{
  UpdatePlan()
  {
    game.install();
    game.writeOvp(game.at("game_old.ovp"), "1.0");
  }
  // The complete flags of the plan, per package file.
  std::vector<bool> planned(OvdProject::Update &action)
  {
    OvBytes bytes;
    OvdResume resume;
    if (!ov_read_file(ovd_resume_path(game.ovp()), bytes) || !ovd_parse_resume(bytes, resume))
      return {};
    std::vector<bool> complete;
    for (size_t i = 0; i < project->ovp.files.size(); ++i)
      complete.push_back(resume.files.at(size_t(action.torrentFileIndex(i))).complete);
    return complete;
  }
  std::vector<std::string> marker()
  {
    OvdStringsPtr list(ovd_read_update_list(game.ovp()));
    return list ? list->items : std::vector<std::string>{"-"};
  }
};
} // namespace

TEST_F(UpdatePlan, EachFileIsFetchedOnlyWhenItsContentMayDiffer)
{
  const int64_t readme_time = 1600000999;
  game.files[0].content = std::string(70000, 'y');
  game.files[1].mtime = readme_time;
  game.files.push_back({"new.txt", "new", 1600000500});
  game.files.push_back({"moved/readme.txt", "moved", 1600000600});
  game.writeOvp(game.ovp(), "2.0");
  install_test_file(game.dir.path, game.files.back());
  ASSERT_TRUE(ov_set_file_time(game.at("hd/tex.dds"), 1234));
  ASSERT_TRUE(ov_delete_file(game.at("res.zip")));

  OvdProject &p = makeProject();
  p.enableOvpPacks();
  OvdProject::Update action(&p, false);
  ASSERT_TRUE(action.prepare());
  OvdBitSet changed;
  OvdOvpData old;
  ASSERT_TRUE(action.selectChangedFiles(changed, &old));
  LogCapture log;
  ASSERT_TRUE(action.prepareFastUpdate(changed, old));

  const struct
  {
    const char *path;
    bool fetched;
    std::string line;
  } files[] = {
    {"game.exe", true, "File to update due to hash changed: @game.exe"},
    {"data/readme.txt", false, "Set file @data/readme.txt time 1600000999"},
    // Its time matches neither description, but its pieces are all good.
    {"hd/tex.dds", false, "File @hd/tex.dds is already up to date"},
    {"res.zip", true, "File to update due to file inexistent: @res.zip"},
    {"new.txt", true, "File to update due to hash changed: @new.txt"},
    // New at its path, but moved there with its content by the comparison.
    {"moved/readme.txt", false, "File @moved/readme.txt is already up to date"},
  };
  std::vector<std::string> fetched;
  const std::vector<bool> complete = planned(action);
  ASSERT_EQ(complete.size(), std::size(files));
  for (size_t i = 0; i < std::size(files); ++i)
  {
    SCOPED_TRACE(files[i].path);
    ASSERT_EQ(p.ovp.files[i].path, OvPath(files[i].path));
    EXPECT_EQ(action.fetchSet.test(i), files[i].fetched);
    EXPECT_EQ(complete[i], !files[i].fetched);
    std::string line = files[i].line;
    line.replace(line.find('@'), 1, game.dir.path.text() + "/");
    EXPECT_EQ(log.count(line), 1) << line << ::testing::PrintToString(log.lines());
    if (files[i].fetched)
      fetched.push_back(files[i].path);
  }
  EXPECT_EQ(log.count("File to update due to time mismatch: " + game.at("hd/tex.dds").text()), 1);
  EXPECT_EQ(ov_file_mtime(game.at("data/readme.txt")), readme_time);
  EXPECT_EQ(log.count("Total 4 files to update"), 1);
  EXPECT_EQ(log.count("Calculated resume info for updated files"), 1);
  EXPECT_EQ(marker(), fetched);
}

TEST_F(UpdatePlan, ASizeMismatchOrAnUnknownTimeLeavesTheDecisionToTheFullCheck)
{
  const struct
  {
    const char *name;
    bool changedOnly;
    bool oldFiles;
    std::string readme; // the file on disk
    int64_t readmeTime;
    bool answer;
    bool plan;
    std::string line;
  } cases[] = {
    {"a size mismatch", false, true, "read me!", 1600000200, true, false,
      "File data/readme.txt size mismatch (8 instead of 7), full files check must be performed"},
    // The plan must not call a file of the wrong size complete: cut to
    // its size it is checked, and here its content differs.
    {"a size mismatch, changed files only", true, true, "READ ME!", 1600000200, true, true,
      "File data/readme.txt size mismatch"},
    {"a time the old description cannot confirm", false, false, "read me", 1234, false, false, ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    install_test_file(game.dir.path, {"data/readme.txt", c.readme, c.readmeTime});
    ov_delete_file(ovd_resume_path(game.ovp()));
    OvdProject &p = makeProject();
    p.changedFilesOnly = c.changedOnly;
    OvdProject::Update action(&p, false);
    ASSERT_TRUE(action.prepare());
    // Asked for by name on top of the changed files (none here).
    action.selection.set(1);
    OvdBitSet changed;
    changed.resize(p.ovp.files.size());
    OvdOvpData old;
    if (c.oldFiles)
    {
      ASSERT_TRUE(p.loadPreviousOvp(old));
    }
    LogCapture log;
    EXPECT_EQ(action.prepareFastUpdate(changed, old), c.answer);
    EXPECT_EQ(ov_file_exists(ovd_resume_path(game.ovp())), c.plan);
    if (c.plan)
    {
      EXPECT_TRUE(action.fetchSet.test(1));
      EXPECT_FALSE(planned(action).at(1));
    }
    else
      EXPECT_FALSE(action.fetchSet.test(1));
    if (!c.line.empty())
    {
      EXPECT_EQ(log.count(c.line), 1) << ::testing::PrintToString(log.lines());
    }
  }
}

// The store's copy of a missing file stands in for the network: it is
// copied, left out of "<ovp>.update" and complete in the plan.
TEST_F(UpdatePlan, AMissingFileTheStoreHoldsIsCopiedInsteadOfFetched)
{
  TorrentGame other;
  other.install();
  ASSERT_TRUE(loader->store().registerOvp(other.dir.path, other.ovp()));
  ASSERT_TRUE(ov_delete_file(game.at("res.zip")));
  OvdProject &p = makeProject();
  OvdProject::Update action(&p, false);
  ASSERT_TRUE(action.prepare());
  OvdBitSet changed;
  OvdOvpData old;
  ASSERT_TRUE(action.selectChangedFiles(changed, &old));
  LogCapture log;
  ASSERT_TRUE(action.prepareFastUpdate(changed, old));
  EXPECT_EQ(ovd_file_sha1_hex(game.at("res.zip")), ovd_file_sha1_hex(other.at("res.zip")));
  EXPECT_EQ(log.count("Copied " + other.at("res.zip").text() + " to " + game.at("res.zip").text()), 1)
    << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(action.fetchSet.test(3));
  EXPECT_TRUE(planned(action).at(3));
  EXPECT_EQ(marker(), std::vector<std::string>{"-"});
  const std::vector<std::string> calls = results();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "state 3 from 1"), calls.end()) << ::testing::PrintToString(calls);
}

namespace
{
// A port below `port` that nothing on 127.0.0.1 holds now; 0 when none.
int free_port_below(int port)
{
  for (int candidate = port - 1; candidate > 1024; --candidate)
  {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(candidate));
    const bool free = bind(probe, (sockaddr *)&address, sizeof(address)) == 0;
    close(probe);
    if (free)
      return candidate;
  }
  return 0;
}

struct UpdateTransfer : DownloadFixture
{
  UpdateTransfer() { cb.queued = false; }

  // Installs `files` as the seeder's files are, with their description.
  void install(const std::vector<LayoutFile> &files)
  {
    writeGame(files, true);
    for (const LayoutFile &file : files)
      install_test_file(game.path, {file.path, read(seed.at(std::string("game/") + file.path)), 1600000000});
  }
  // The next version in the seed folder and "game.ovp"; the installed
  // description becomes the backup.
  void publish(const std::vector<LayoutFile> &files)
  {
    ASSERT_TRUE(ov_rename_file(game.at("game.ovp"), game.at("game_old.ovp"), false));
    writeGame(files, true);
  }
  // Runs the update from `seeder` to its end: every file as the seed
  // folder has it, the `unchanged` ones untouched (inode and time), at most
  // `pieces` fetched, the marker gone and the given lines logged once.
  void updateAndCheck(TestSeeder &seeder, const std::vector<LayoutFile> &files,
    const std::vector<std::string> &unchanged, int pieces, const std::vector<std::string> &lines)
  {
    loader->forceAddPeer("127.0.0.1", seeder.port());
    loader->waitForResolutions();
    std::vector<std::pair<ino_t, int64_t>> kept;
    for (const std::string &file : unchanged)
      kept.push_back(identity(game.at(file)));
    LogCapture log;
    seen.clear();
    {
      OvdProject project(loader, "game", game.path, &cb);
      project.update();
      ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
    }
    for (const LayoutFile &file : files)
      EXPECT_EQ(ovd_file_sha1_hex(game.at(file.path)), ovd_file_sha1_hex(seed.at(std::string("game/") + file.path)))
        << file.path;
    for (size_t i = 0; i < unchanged.size(); ++i)
      EXPECT_EQ(identity(game.at(unchanged[i])), kept[i]) << unchanged[i];
    EXPECT_LE(seeder.uploaded(), pieces * DL_PIECE);
    EXPECT_FALSE(ov_file_exists(game.at("game.ovp.update")));
    for (const std::string &text : lines)
      EXPECT_EQ(log.count(text), 1) << text << ::testing::PrintToString(log.lines());
  }
  static std::string read(const OvPath &path)
  {
    OvBytes bytes;
    ov_read_file(path, bytes);
    return std::string(bytes.begin(), bytes.end());
  }
  static std::pair<ino_t, int64_t> identity(const OvPath &path)
  {
    struct stat st = {};
    stat(path.c_str(), &st);
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
};
} // namespace

// Two updates in a row through one loader, each from a seeder of its own:
// v1 to v2 by the fast update, then v2 to v3 after an update that did not
// finish (its marker), which only the full check is trusted with and which
// too leaves the unchanged files alone. Seeder B listens below seeder A,
// so A, gone by then, is the last of the forced peers on 127.0.0.1.
TEST_F(UpdateTransfer, TwoUpdatesInARowEachFromItsOwnSeeder)
{
  const std::string pak(40000, 'p');
  install({{"bin/game.exe", 0, std::string(70000, 'e')}, {"data/keep.pak", 0, pak}, {"last.pak", 0, "last file"}});
  const std::vector<LayoutFile> v2 = {{"bin/game.exe", 0, std::string(70000, 'E')}, {"data/keep.pak", 0, pak},
    {"data/new.txt", 0, "added"}, {"last.pak", 0, "last file"}};
  publish(v2);
  int port_a = 0;
  {
    TestSeeder seeder(game.at("game.ovp"), seed.path);
    port_a = seeder.port();
    // The changed file's five pieces and the new file's one.
    updateAndCheck(seeder, v2, {"data/keep.pak", "last.pak"}, 6,
      {"Calculated resume info for updated files", "Resume data used"});
  }
  if (HasFatalFailure())
    return;

  const std::vector<LayoutFile> v3 = {{"bin/game.exe", 0, std::string(70000, 'F')}, {"data/keep.pak", 0, pak},
    {"data/new.txt", 0, "added"}, {"data/more.txt", 0, "more"}, {"last.pak", 0, "last file"}};
  publish(v3);
  ASSERT_TRUE(ov_write_file(game.at("game.ovp.update"), "l8:last.pake"));
  TestSeeder seeder(game.at("game.ovp"), seed.path, 0, free_port_below(port_a));
  ASSERT_LT(seeder.port(), port_a);
  updateAndCheck(seeder, v3, {"data/keep.pak", "data/new.txt", "last.pak"}, 6,
    {"Already updating, fast update skipped, full files check must be performed", "Checking 5 of 5 files..."});
}

// A patch of a few pieces inside a pack and a tail appended to another file
// fetch only the pieces they touched: the pieces the old files still hold
// are checked and kept, as a check of the whole folder would keep them.
TEST_F(UpdateTransfer, APatchedPackAndAnAppendedTailFetchOnlyTheirPieces)
{
  std::string pack(2 << 20, '\0');
  for (size_t b = 0; b < pack.size(); ++b)
    pack[b] = char((b * 131 + b / 977) % 251);
  const std::string tail(300000, 't');
  install({{"data/pack.pak", 0, pack}, {"data/log.txt", 0, tail}, {"last.pak", 0, "last file"}});
  // Pieces 6, 42 and 43, 91; then the appended file's old last piece, 18,
  // and its two new ones.
  const struct
  {
    size_t offset, length;
  } patches[] = {{100000, 5000}, {700000, 20000}, {1500000, 100}};
  std::string patched = pack;
  for (const auto &p : patches)
    for (size_t b = p.offset; b < p.offset + p.length; ++b)
      patched[b] = char(~patched[b]);
  const std::vector<LayoutFile> v2 = {
    {"data/pack.pak", 0, patched}, {"data/log.txt", 0, tail + std::string(40000, 'T')}, {"last.pak", 0, "last file"}};
  publish(v2);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  updateAndCheck(seeder, v2, {"last.pak"}, 4 + 3, {"Calculated resume info for updated files", "Checking 2 of 3 files..."});
}
