// The download on a disk that refuses it: a game folder the user may not
// write gives error 1 and touches nothing, also when an update would first
// remove files of the old version from a folder the user may write; a disk that fills up during the
// transfer or during an archive's unpack gives error 2, keeps every file
// that was complete and the resume data, and a rerun once there is space
// ends with the seeder's files.
//
// The downloads run in children (this binary again, one disabled test
// each): as the user "nobody", or in a mount namespace of their own with a
// small tmpfs over the game folder. The seeder runs in the parent.
#include "ovd_download.h"
#include "ovd_resumeData.h"
#include "ovd_testChild.h"
#include "ovd_testDownload.h"
#include "ovd_testFiles.h"
#include <ovd_testGame.h>

#include <boundedChild.h>
#include <ov_logCapture.h>

#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace
{
const char *const FOLDER_VARIABLE = "OVD_CHILD_FOLDER";
const char *const OVP_VARIABLE = "OVD_CHILD_OVP";
const char *const SEED_VARIABLE = "OVD_CHILD_SEED";
const char *const PORT_VARIABLE = "OVD_CHILD_PORT";
// "update" makes the child update the game instead of downloading it.
const char *const ACTION_VARIABLE = "OVD_CHILD_ACTION";
const int FILES = 6;
const int PIECES_PER_FILE = 4;
const int64_t FILE_SIZE = PIECES_PER_FILE * DL_PIECE;

std::string joined_lines(const std::vector<std::string> &lines)
{
  std::string text;
  for (const std::string &l : lines)
    text += l + "\n";
  return text;
}

struct DownloadDiskErrors : DownloadFixture
{
  DownloadDiskErrors() { cb.queued = false; }

  // Runs `test` behind `prefix` with the seeder's port, the folder to
  // download into and the parent's description and seed; its exit code.
  int runChild(const std::string &test, const std::vector<std::string> &prefix, const OvPath &folder,
    const TestSeeder &seeder, TestChild &child, const char *action = "download")
  {
    setenv(FOLDER_VARIABLE, folder.c_str(), 1);
    setenv(OVP_VARIABLE, game.at("game.ovp").c_str(), 1);
    setenv(SEED_VARIABLE, seed.path.c_str(), 1);
    setenv(PORT_VARIABLE, std::to_string(seeder.port()).c_str(), 1);
    setenv(ACTION_VARIABLE, action, 1);
    const bool started = child.start("DownloadDiskErrors.DISABLED_" + test, prefix);
    for (const char *name : {FOLDER_VARIABLE, OVP_VARIABLE, SEED_VARIABLE, PORT_VARIABLE, ACTION_VARIABLE})
      unsetenv(name);
    return started ? child.wait(120) : -1;
  }

  // In a child: the folder and seed the parent named.
  void childSetUp()
  {
    ASSERT_TRUE(getenv(FOLDER_VARIABLE) && getenv(OVP_VARIABLE) && getenv(SEED_VARIABLE) && getenv(PORT_VARIABLE));
    folder = OvPath(getenv(FOLDER_VARIABLE));
    parentSeed = OvPath(getenv(SEED_VARIABLE));
    loader->forceAddPeer("127.0.0.1", atoi(getenv(PORT_VARIABLE)));
    loader->waitForResolutions();
  }

  // In a child: the first download into the small disk ends with error 2;
  // every file the kept resume data holds complete is the seeder's.
  void expectSpaceErrorKeepingCompleteFiles(OvdProject &project)
  {
    ASSERT_TRUE(ov_copy_file(OvPath(getenv(OVP_VARIABLE)), inFolder("game.ovp"), true));
    LogCapture log;
    project.download();
    // A failed transfer ends the action; a failed unpack leaves it seeding.
    ASSERT_TRUE(collectUntil(line("error 2"))) << ::testing::PrintToString(seen);
    project.stop();
    EXPECT_FALSE(saw("download done"));
    OvBytes bytes;
    OvdResume saved;
    ASSERT_TRUE(ov_read_file(inFolder("game.ovp.resume"), bytes) && ovd_parse_resume(bytes, saved))
      << "the resume data is lost: " << joined_lines(log.lines());
    ASSERT_EQ(saved.mappedFiles.size(), saved.files.size());
    int complete = 0;
    for (size_t f = 0; f < saved.files.size(); ++f)
      if (saved.files[f].complete)
      {
        const std::string name = saved.mappedFiles[f].substr(saved.mappedFiles[f].find('/') + 1);
        EXPECT_EQ(ovd_file_sha1_hex(inFolder(name)), ovd_file_sha1_hex(inSeed("game/" + name))) << name;
        ++complete;
      }
    EXPECT_GT(complete, 0) << "no file was complete before the disk filled up";
  }

  // In a child: the disk grows and the next download finishes the game.
  void expectRerunWithSpaceRepairs(OvdProject &project, const std::vector<std::string> &files)
  {
    ASSERT_EQ(mount("ovtest", folder.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << strerror(errno);
    seen.clear();
    project.download();
    ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(seen);
    for (const std::string &file : files)
      EXPECT_EQ(ovd_file_sha1_hex(inFolder(file)), ovd_file_sha1_hex(inSeed("game/" + file))) << file;
  }

  std::vector<std::string> gameFiles()
  {
    std::vector<std::string> names;
    for (int i = 0; i < FILES; ++i)
      names.push_back("data/f" + std::to_string(i) + ".bin");
    return names;
  }
  std::vector<LayoutFile> layout(const std::vector<std::string> &names)
  {
    std::vector<LayoutFile> files;
    for (const std::string &name : names)
      files.push_back({name.c_str(), FILE_SIZE});
    return files;
  }

  OvPath inFolder(const std::string &relative) const { return ov_path_join(folder, relative); }
  OvPath inSeed(const std::string &relative) const { return ov_path_join(parentSeed, relative); }

  OvPath folder, parentSeed;
};

// A zip whose entries are far larger than the archive itself.
std::string growing_archive(TempFolder &scratch)
{
  return test_zip_bytes(
    {{"unpacked/big.bin", std::string(1 << 20, 'b'), 0}, {"unpacked/small.txt", "small", 0}}, scratch.at("a.zip"),
    TestGame::ENTRY_TIME);
}
} // namespace

TEST_F(DownloadDiskErrors, DISABLED_ChildFindsNoWriteAccess)
{
  childSetUp();
  LogCapture log;
  OvdProject project(loader, "game", folder, &cb);
  if (std::string(getenv(ACTION_VARIABLE)) == "update")
    project.update();
  else
    project.download();
  ASSERT_TRUE(collectUntil(line("terminated"))) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(saw("error 1")) << ::testing::PrintToString(seen);
  EXPECT_FALSE(saw("download done"));
}

TEST_F(DownloadDiskErrors, AFolderWithoutWriteAccessGivesErrorOneAndTouchesNothing)
{
  const std::vector<std::string> prefix = nobody_prefix();
  if (prefix.empty())
    GTEST_SKIP() << "cannot run a program as another user here";
  const std::vector<std::string> names = gameFiles();
  writeGame(layout(names), true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  // One file is already complete; the folder is root's, the child is not.
  ASSERT_TRUE(ov_create_folders(game.at("data")) && ov_copy_file(seed.at("game/" + names[0]), game.at(names[0]), true));
  const int64_t inode = inode_of(game.at(names[0]));
  for (const OvPath &path : {game.path, game.at("data")})
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(game.at("game.ovp").c_str(), 0644), 0);
  TestChild child;
  EXPECT_EQ(runChild("ChildFindsNoWriteAccess", prefix, game.path, seeder, child), 0) << child.output();
  EXPECT_EQ(inode_of(game.at(names[0])), inode);
  EXPECT_EQ(ovd_file_sha1_hex(game.at(names[0])), ovd_file_sha1_hex(seed.at("game/" + names[0])));
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_FALSE(ov_file_exists(game.at(names[i]))) << names[i];
}

TEST_F(DownloadDiskErrors, AnUpdateWithoutWriteAccessKeepsTheFilesTheOldVersionHadAndTheNewOneDrops)
{
  const std::vector<std::string> prefix = nobody_prefix();
  if (prefix.empty())
    GTEST_SKIP() << "cannot run a program as another user here";
  // Version 1 is installed; the user may write the folder of the file that
  // version 2 drops, not the game folder, where version 2 adds one.
  writeGame(layout({"data/f0.bin", "old/gone.bin"}), true);
  for (const char *name : {"data/f0.bin", "old/gone.bin"})
    ASSERT_TRUE(ov_copy_file(seed.at(std::string("game/") + name), game.at(name), true));
  ASSERT_TRUE(ov_rename_file(game.at("game.ovp"), game.at("game_old.ovp"), false));
  writeGame(layout({"data/f0.bin", "new.bin"}), true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  for (const OvPath &path : {game.path, game.at("data")})
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(game.at("old").c_str(), 0777), 0);
  for (const char *name : {"game.ovp", "game_old.ovp"})
    ASSERT_EQ(chmod(game.at(name).c_str(), 0644), 0);
  TestChild child;
  EXPECT_EQ(runChild("ChildFindsNoWriteAccess", prefix, game.path, seeder, child, "update"), 0) << child.output();
  EXPECT_TRUE(ov_file_exists(game.at("old/gone.bin")));
  EXPECT_FALSE(ov_file_exists(game.at("new.bin")));
}

TEST_F(DownloadDiskErrors, DISABLED_ChildFillsTheDiskDuringTheTransfer)
{
  childSetUp();
  OvdProject project(loader, "game", folder, &cb);
  expectSpaceErrorKeepingCompleteFiles(project);
  LogCapture log;
  expectRerunWithSpaceRepairs(project, gameFiles());
  EXPECT_EQ(log.count("Resume data used"), 1) << ::testing::PrintToString(log.lines());
}

TEST_F(DownloadDiskErrors, AFullDiskDuringTheTransferGivesErrorTwoAndKeepsWhatWasComplete)
{
  writeGame(layout(gameFiles()), true);
  // Room for the description, the resume data and two and a half files.
  TempFolder disk;
  const std::vector<std::string> prefix = tmpfs_prefix(disk.path, 5 * FILE_SIZE / 2 + 4 * 4096);
  if (prefix.empty())
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  // About two seconds for the whole game, so files complete one by one.
  TestSeeder seeder(game.at("game.ovp"), seed.path, int(FILES * FILE_SIZE / 2));
  TestChild child;
  EXPECT_EQ(runChild("ChildFillsTheDiskDuringTheTransfer", prefix, disk.path, seeder, child), 0) << child.output();
}

TEST_F(DownloadDiskErrors, DISABLED_ChildFillsTheDiskDuringAnUnpack)
{
  childSetUp();
  OvdProject project(loader, "game", folder, &cb);
  expectSpaceErrorKeepingCompleteFiles(project);
  expectRerunWithSpaceRepairs(project, {"bin/game.exe", "data/arc.zip"});
  OvBytes bytes;
  EXPECT_TRUE(ov_read_file(inFolder("data/unpacked/big.bin"), bytes) && bytes.size() == (1u << 20));
  EXPECT_TRUE(ov_file_exists(inFolder("data/unpacked/small.txt")));
}

TEST_F(DownloadDiskErrors, AFullDiskDuringAnUnpackGivesErrorTwoAndKeepsTheDownloadedFiles)
{
  TempFolder scratch;
  writeGame({{"bin/game.exe", 70000}, {"data/arc.zip", 0, growing_archive(scratch)}}, true, "proj",
    ovp_tags({{"bin", {{"", {"data/arc.zip"}}}}}));
  // The torrent's files fit, the archive's entries do not.
  TempFolder disk;
  const std::vector<std::string> prefix = tmpfs_prefix(disk.path, 256 * 1024);
  if (prefix.empty())
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  TestChild child;
  EXPECT_EQ(runChild("ChildFillsTheDiskDuringAnUnpack", prefix, disk.path, seeder, child), 0) << child.output();
}

// A small disk for these tests is there in a chroot too, whose "/" is no
// mount point: a child with a mount namespace of its own asks for one in a
// chroot of the machine's programs (bound, not copied) with the test tools
// at their place.
TEST(SmallDisk, AChrootWhoseRootIsNoMountPointHasOneToo)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "a chroot needs root";
  TempFolder root;
  const int result = run_in_bounded_child(
    [&] {
      // The binds stay in the child's namespace and end with it.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 2;
      const std::vector<std::string> bound = {"/usr", "/etc", "/dev", "/proc", KV_TOOLS_DIR};
      namespace fs = std::filesystem;
      for (const fs::directory_entry &entry : fs::directory_iterator("/"))
        if (entry.is_symlink()) // /bin, /lib and the like of a merged /usr
          fs::create_symlink(fs::read_symlink(entry.path()), root.at(entry.path().filename()).text());
      for (const std::string &folder : bound)
        if (!ov_create_folders(root.at(folder)) ||
            mount(folder.c_str(), root.at(folder).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
          return 3;
      if (chroot(root.path.c_str()) != 0 || chdir("/") != 0 || mkdir("/disk", 0755) != 0)
        return 4;
      return tmpfs_prefix(OvPath("/disk"), 64 << 10).empty() ? 5 : 0;
    },
    30000);
  EXPECT_EQ(result, 0) << "2: no namespace, 3: no chroot, 4: no disk folder, 5: no small disk in the chroot";
}
