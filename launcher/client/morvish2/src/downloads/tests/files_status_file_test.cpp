/*
 * Checks the list of package files that a project writes to content/vantorra.blk in its game
 * folder. Tests fill the fake engine's package status by hand, trigger a save directly or through
 * a project event, and compare the result with a golden file or with text built on the spot. The
 * log is read as well, because a save reports its file counts by status there and a failed one
 * gives its reason.
 */
#include "files_status_file.h"
#include "downloader_project_fixture.h"

#include <tempDir.h>
#include <ov_file.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const std::string GOLDEN = KV_TEST_DATA_DIR "/files_status/vantorra.blk";

std::string readFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A parent of -1 marks a top-level file; otherwise it is the index of the containing archive in
// the same list.
OvdOvpStatus::File file(const char *path, int64_t length, int32_t state, std::set<std::string> tags,
  int32_t parent = -1)
{
  OvdOvpStatus::File f;
  f.path = path;
  f.length = length;
  f.state = state;
  f.parent = parent;
  f.setTags(tags);
  return f;
}

// A game folder of its own per test, removed after it.
class FilesStatusTest : public DownloaderProjectTest
{
public:
  // The project must be made for this test's own folder, and its engine gets an empty package
  // status, so a test that adds no files saves an empty list.
  void SetUp() override
  {
    DownloaderProjectTest::SetUp();
    ASSERT_FALSE(folder.empty());
    p = get_downloader_project(state, "vantorra", folder);
    engine = static_cast<FakeDownloadProject *>(p->project.load());
    engine->ovp = new OvdOvpStatus;
  }
  void useGoldenPackage()
  {
    // The failure test drops the status in its first case, so later cases need a new one here.
    if (!engine->ovp)
      engine->ovp = new OvdOvpStatus;
    // The entries cover the awkward values: quotes, a tilde and control characters in a path, a
    // size beyond 32 bits, a length of -1, an empty file and a quoted tag. The inner file has
    // parent 2, the index of data/pack.zip, and is the only one with status 7, so its absence from
    // the log shows that it was left out.
    engine->ovp->files = {file("bin/game", 1234, 1, {}), file("data/odd \"name\"~\n\t\r.txt", 5000000000LL, 3,
                                                             {"pack_hd", "ignorable"}),
      file("data/pack.zip", -1, 1, {"bin"}), file("data/pack.zip/inner.bin", 10, 7, {"x"}, 2),
      file("empty", 0, 0, {"say \"hi\""})};
  }
  std::string statusPath() const { return folder + "/content/vantorra.blk"; }

  // Must stay above folder, which is initialised from its path; members are built in the order of
  // declaration.
  TempDir tree;
  const std::string folder = tree.path;
  DownloaderProject *p = nullptr;
};
} // namespace

TEST_F(FilesStatusTest, TheFileListsEveryTopLevelFileWithEscapedTextsAndTheLogCountsThemByStatus)
{
  useGoldenPackage();
  p->saveFilesStatus();
  EXPECT_EQ(readFile(statusPath()), readFile(GOLDEN));
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find(statusPath() + " saved in "), std::string::npos) << log;
  const size_t zero = log.find("1 files with status 0"), one = log.find("2 files with status 1"),
               three = log.find("1 files with status 3");
  // A missing line gives npos, the largest value, so this chain holds only if the three lines are
  // present and in ascending order of status.
  EXPECT_TRUE(zero < one && one < three && three != std::string::npos) << log;
  EXPECT_EQ(log.find("with status 7"), std::string::npos) << "files inside archives are not counted";
}

TEST_F(FilesStatusTest, AShorterListOverALongerOldFileLeavesNoTail)
{
  ASSERT_TRUE(ov_create_folders(OvPath(folder + "/content")));
  // The old file is far longer than the golden one, so saving without cutting it would leave a run
  // of x at the end.
  ASSERT_TRUE(ov_write_file(OvPath(statusPath()), std::string(100000, 'x')));
  useGoldenPackage();
  p->saveFilesStatus();
  EXPECT_EQ(readFile(statusPath()), readFile(GOLDEN));
}

TEST_F(FilesStatusTest, AListLongerThanTheBufferIsWrittenWhole)
{
  std::string expected;
  // Sizes and statuses come from the index: file 4 gets size 4 and status 4 % 3 = 1. Over 3000
  // files that makes 1000 for each of the three statuses.
  for (int i = 0; i < 3000; i++)
  {
    const std::string path = "data/file" + std::to_string(i);
    engine->ovp->files.push_back(file(path.c_str(), i, i % 3, {}));
    expected += "file{\n  path:t=\"" + path + "\"\n  size:i64=" + std::to_string(i) + "\n  status:i=" +
                std::to_string(i % 3) + "\n}\n";
  }
  // Guards the test itself: the text must fill the buffer more than twice, or a flush in the
  // middle would go untested.
  ASSERT_GT(expected.size(), StatusFileWriter::BUFFER_SIZE * 2);
  p->saveFilesStatus();
  EXPECT_EQ(readFile(statusPath()), expected);
  EXPECT_EQ(TestLogFile::instance().count("1000 files with status 2"), 1);
}

TEST_F(FilesStatusTest, APackageWithoutFilesWritesAnEmptyFile)
{
  p->saveFilesStatus();
  struct stat st;
  ASSERT_EQ(stat(statusPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(TestLogFile::instance().count(" saved in "), 1);
  EXPECT_EQ(TestLogFile::instance().count("files with status"), 0);
}

TEST_F(FilesStatusTest, FailuresLeaveNoFileBehind)
{
  static const struct
  {
    const char *name;
    void (*prepare)(const std::string &content_folder);
    const char *logged;
  } CASES[] = {
    {"no package description loaded", nullptr, "Couldn't get .ovp status for project vantorra"},
    {"the folder is a file", [](const std::string &content) { ov_write_file(OvPath(content), "x"); },
      "Couldn't open file "},
    {"the disk is full", [](const std::string &content) {
       ov_create_folders(OvPath(content));
       // Opening /dev/full succeeds and writing to it fails with "no space left", which reaches
       // the write error rather than the open error.
       ASSERT_EQ(symlink("/dev/full", (content + "/vantorra.blk").c_str()), 0);
     }, "Couldn't write "},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    TestLogFile::instance().mark();
    // Clears what the previous case left, such as the plain file that stood in for the content
    // folder.
    ov_delete_tree(OvPath(folder), true);
    if (c.prepare)
    {
      useGoldenPackage();
      c.prepare(folder + "/content");
    }
    else
    {
      engine->ovp->release();
      engine->ovp = nullptr;
    }
    p->saveFilesStatus();
    EXPECT_EQ(TestLogFile::instance().count(c.logged), 1) << TestLogFile::instance().since();
    struct stat st;
    // lstat does not follow links, so the link to /dev/full must itself be gone.
    EXPECT_NE(lstat(statusPath().c_str(), &st), 0) << "nothing a reader could take for the list";
  }
}

TEST_F(FilesStatusTest, ChecksDownloadsAndCompletedPacksRewriteTheFile)
{
  useGoldenPackage();
  static const struct
  {
    const char *name;
    void (*event)(DownloaderProject &);
  } CASES[] = {
    {"download starts", [](DownloaderProject &d) { d.onStateChanged(OV2_STATE_DOWNLOADING, OV2_STATE_PREPARING); }},
    {"pack complete", [](DownloaderProject &d) { d.onContentPackComplete("hd"); }},
    {"check result", [](DownloaderProject &d) { d.onFilesCheckResult(nullptr); }},
    {"check done", [](DownloaderProject &d) { d.onFilesCheckDone(); }},
    {"download done", [](DownloaderProject &d) { d.onDownloadDone(); }},
    {"update starts", [](DownloaderProject &d) { d.updateGameVersion({}, {}, {}, {}, {}, {}); }},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // Without this, a file left by the previous event would hide one that writes nothing.
    ov_delete_file(OvPath(statusPath()));
    c.event(*p);
    EXPECT_EQ(readFile(statusPath()), readFile(GOLDEN));
  }
  ov_delete_file(OvPath(statusPath()));
  p->onContentPackComplete("");
  EXPECT_FALSE(ov_file_exists(OvPath(statusPath()))) << "an unnamed pack changes nothing";
}
