/*
 * Checks how the storage remembers game folders on disk and finds reusable copies of their files.
 * Each test works in a fresh root folder with generated games; a second storage on the same root
 * stands for the next process, which knows only the records left there. Loading is queued, so a
 * test waits for idle before it looks at the result.
 */
#include "ovd_fileUtils.h"
#include "ovd_storage.h"
#include <ovd_testGame.h>

#include <ov_bencode.h>
#include <ov_logCapture.h>

#include <functional>
#include <gtest/gtest.h>

namespace
{
struct Store : ::testing::Test
{
  // One key serves the whole suite; release() gives up the smart pointer's ownership, so the
  // teardown frees it by hand.
  static void SetUpTestSuite() { maker = make_key().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(maker); }

  // A record lies at root/<game name>/<SHA-1 of the game folder's path>, so two games of one name
  // get separate records.
  OvPath recordOf(const TestGame &game)
  {
    const std::string &text = game.dir.path.text();
    return ov_path_join(ov_path_join(root.path, game.name), ovd_sha1_hex((const uint8_t *)text.data(), text.size()));
  }

  static EVP_PKEY *maker;
  TempFolder root;
};
EVP_PKEY *Store::maker = nullptr;

std::string digest_of(const TestGame &game, const std::string &path)
{
  for (const TestGameFile &f : game.files)
    if (f.path == path)
      return ov_sha1_hex((const uint8_t *)f.content.data(), f.content.size());
  return std::string();
}
} // namespace

TEST_F(Store, RecordsAreWrittenOnceAndLoadedByTheNextProcess)
{
  TestGame first(maker, "game"), second(maker, "game");
  {
    OvdStorage store(root.path);
    store.saveFolderRecord(first.dir.path, "game");
    store.saveFolderRecord(second.dir.path, "game");
    OvBencode record;
    ASSERT_TRUE(record.parseFile(recordOf(first).c_str()));
    ASSERT_EQ(record.root.getDict().size(), 1u);
    EXPECT_EQ(record.root.getMember("folder").getStr(), first.dir.path.text());
    // An old time serves as a marker: a second save that rewrote the record would change it.
    ov_set_file_time(recordOf(first), 1000);
    store.saveFolderRecord(first.dir.path, "game");
    EXPECT_EQ(ov_file_mtime(recordOf(first)), 1000);
  }
  OvdStorage next(root.path);
  next.queueProjectName("game");
  next.waitIdle();
  EXPECT_EQ(next.fileCount(), 2 * first.files.size());
}

TEST_F(Store, RecordsOfVanishedGamesAreRemoved)
{
  OvPath record;
  {
    TestGame gone(maker, "game");
    OvdStorage store(root.path);
    store.saveFolderRecord(gone.dir.path, "game");
    // The path is worked out while the game still lives, since it derives from the game's folder;
    // the game goes at the end of this scope.
    record = recordOf(gone);
  }
  ASSERT_TRUE(ov_file_exists(record));
  LogCapture log;
  OvdStorage store(root.path);
  store.queueProjectName("game");
  store.waitIdle();
  EXPECT_FALSE(ov_file_exists(record));
  EXPECT_EQ(store.fileCount(), 0u);
  bool logged = false;
  for (const std::string &l : log.lines())
    logged = logged || l.find("doesn't exist or have no proper .ovp file") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(Store, ACopyMustHaveTheDigestNotOnlySizeAndTime)
{
  TestGame source(maker, "game"), target(maker, "game");
  OvdStorage store(root.path);
  ASSERT_TRUE(store.registerOvp(source.dir.path, source.ovp()));
  const std::string digest = digest_of(source, "data/a.bin");
  // The size of data/a.bin, which the replacement below keeps: 69999 + 1 bytes.
  const int64_t size = 70000;
  EXPECT_EQ(store.findCopy(digest, target.dir.path, size).text(), source.at("data/a.bin").text());
  const struct
  {
    const char *name;
    std::function<void()> change;
    bool found;
  } cases[] = {
    {"in the folder to skip", [] {}, false},
    {"changed in place, same size and time",
      [&] {
        ov_write_file(source.at("data/a.bin"), std::string(69999, 'a') + "b");
        ov_set_file_time(source.at("data/a.bin"), 1600000100);
      },
      false},
    {"other time", [&] { ov_set_file_time(source.at("data/a.bin"), 1600000101); }, false},
    {"missing", [&] { ov_delete_file(source.at("data/a.bin")); }, false},
  };
  // This case needs the source itself as the folder to skip, so it stays out of the loop.
  EXPECT_TRUE(store.findCopy(digest, source.dir.path, size).empty()) << cases[0].name;
  // The changes build on each other in the same file, so their order matters, with the deletion
  // last.
  for (size_t i = 1; i < 4; ++i)
  {
    SCOPED_TRACE(cases[i].name);
    cases[i].change();
    EXPECT_EQ(!store.findCopy(digest, target.dir.path, size).empty(), cases[i].found);
  }
  // A known digest with a wrong size, then an unknown digest with a known size: neither finds a
  // file.
  EXPECT_TRUE(store.findCopy(digest_of(source, "game.exe"), target.dir.path, 1).empty());
  EXPECT_TRUE(store.findCopy(std::string(40, '0'), target.dir.path, size).empty());
}
