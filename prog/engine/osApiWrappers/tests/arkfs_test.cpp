/*
 * Checks how files are found in mounted images, directly by name and through base paths, and how
 * images are removed. A test mounts small in-memory images with the fixture's mount, looks names
 * up and compares the bytes through data_of. Later tests cover misuse reported by assertions, a
 * guard that delays removal, and lookups made from the unmount callback. A test that calls
 * remove_arkfs itself also updates mountedImages and releases the image, so the fixture's list
 * stays in step.
 */
#include <osApiWrappers/kvl_arkfs.h>
#include <osApiWrappers/kvl_files.h>

#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>

#include "fsTestUtil.h"

namespace
{
std::string data_of(const ArkfsReadLockGuard &g) { return g ? std::string((const char *)g.data, size_t(g.size)) : "<none>"; }
} // namespace

class Arkfs : public FsTest
{};

TEST_F(Arkfs, FirstMountedAnswersUnlessAnotherGoesInFront)
{
  mount({{"a.blk", "first"}});
  mount({{"a.blk", "second"}});
  EXPECT_EQ(data_of(arkfs_find_in_mounted("a.blk")), "first");
  MemImage *front = mount({{"a.blk", "front"}}, nullptr, true);
  ArkfsImage *who = nullptr;
  EXPECT_EQ(data_of(arkfs_find_in_mounted("a.blk", &who)), "front");
  EXPECT_EQ(who, front);
}

TEST_F(Arkfs, MountPathIsNormalisedAndLowerCasedInPlace)
{
  MemImage *img = mount({{"x.blk", "x"}}, "C:/Game/Res\\");
  // The fixture's own string is compared, which shows that mounting rewrote the caller's buffer
  // and not a copy.
  EXPECT_STREQ(mountPaths.back()->c_str(), "c:/game/res/");
  EXPECT_STREQ(arkfs_get_mount_path(img), "c:/game/res/");
  EXPECT_EQ(data_of(arkfs_find_in_mounted("C:/GAME/res/X.blk")), "x");
  EXPECT_EQ(data_of(arkfs_find_in_mounted("c:/game/x.blk")), "<none>");
}

TEST_F(Arkfs, LookupSkipsOneSlashAndFoldsCase)
{
  mount({{"ui/main.blk", "m"}, {"ui/other.blk", "o"}, {"z.blk", "z"}});
  struct Case
  {
    // The misses aim at the edges of the search: "a.blk" sorts before the entries and "zz.blk"
    // after them, while "ui/main.bl" and "ui" are mere beginnings of a stored name.
    const char *name, *found;
  } cases[] = {{"/ui/Main.BLK", "m"}, {"ui\\other.blk", "o"}, {"UI/./sub/../main.blk", "m"}, {"z.blk", "z"},
    {"a.blk", "<none>"}, {"zz.blk", "<none>"}, {"ui/main.bl", "<none>"}, {"ui", "<none>"}};
  for (const Case &c : cases)
    EXPECT_EQ(data_of(arkfs_find_in_mounted(c.name)), c.found) << c.name;
}

TEST_F(Arkfs, BinarySearchFindsEveryEntryOfLargeImage)
{
  std::map<std::string, std::string> files;
  char name[32];
  for (int i = 0; i < 1000; i++)
  {
    // Numbers in steps of 7 leave gaps, so "f1.bin" below is a miss between entries, while "a" and
    // "zzz" fall before and after them.
    snprintf(name, sizeof(name), "f%d.bin", i * 7);
    files[name] = std::to_string(i);
  }
  mount(files);
  for (auto &[name, bytes] : files)
    ASSERT_EQ(data_of(arkfs_find_in_mounted(name.c_str())), bytes) << name;
  EXPECT_FALSE(arkfs_has_file("f1.bin"));
  EXPECT_FALSE(arkfs_has_file("a"));
  EXPECT_FALSE(arkfs_has_file("zzz"));
}

TEST_F(Arkfs, BasePathsSelectImagesWithoutCase)
{
  // Real files follow the file system's case, so a base path with capitals
  // must still meet the lower-cased mount path of an image under it.
  ASSERT_TRUE(add_base_path("/home/Ann/game/"));
  ASSERT_TRUE(add_base_path("/elsewhere/"));
  ASSERT_TRUE(add_base_path(""));
  EXPECT_FALSE(base_path_has_images(0));
  // The empty base path counts as having images even before anything is mounted.
  EXPECT_TRUE(base_path_has_images(2));
  mount({{"x.blk", "under game"}}, "/home/Ann/game/res/");
  EXPECT_TRUE(base_path_has_images(0));
  EXPECT_FALSE(base_path_has_images(1));
  EXPECT_EQ(data_of(arkfs_get_file_data("res/x.blk")), "under game");
  EXPECT_EQ(data_of(arkfs_get_file_data("x.blk")), "<none>");
  mount({{"res/y.blk", "bare"}});
  EXPECT_EQ(data_of(arkfs_get_file_data("res/y.blk")), "bare");
  FileStat st;
  EXPECT_TRUE(arkfs_get_file_stat("res/x.blk", st));
  // "under game" is 10 bytes long.
  EXPECT_EQ(st.size, 10);
  EXPECT_EQ(st.mtime, 1700000000);
  EXPECT_EQ(st.atime, -1);
}

TEST_F(Arkfs, RemoveKeepsOrderAndReturnsMountPath)
{
  MemImage *a = mount({{"n", "a"}}, "a/");
  mount({{"n", "b"}});
  mount({{"n", "c"}});
  std::string *pathA = mountedImages[0].second;
  char *given = remove_arkfs(a);
  // The pointers are compared, not the texts: removal hands back the very buffer given at mount
  // time.
  EXPECT_EQ(given, pathA->data());
  a->release();
  mountedImages.erase(mountedImages.begin());
  int count = 0;
  // The slot list is read between lock and unlock, so it cannot change meanwhile.
  arkfs_lock_read();
  const ArkfsMountSlot *slots = arkfs_get_mounted_list(count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(slots[0].image, mountedImages[0].first);
  EXPECT_EQ(slots[1].image, mountedImages[1].first);
  arkfs_unlock_read();
  EXPECT_EQ(data_of(arkfs_find_in_mounted("n")), "b");
  EXPECT_EQ(arkfs_get_mount_path(a), nullptr);
}

TEST_F(Arkfs, MisuseIsReportedThroughAssertions)
{
  AssertRecorder rec;
  MemImage stray({});
  EXPECT_EQ(remove_arkfs(&stray), nullptr);
  ASSERT_EQ(rec.exprs.size(), 1u);
  EXPECT_EQ(rec.exprs[0], "found");

  for (int i = 0; i < KVL_MAX_ARKFS; i++)
    mount({{"k", std::to_string(i)}});
  EXPECT_EQ(rec.exprs.size(), 1u);
  // With each slot taken, even a request for the front is refused, and the first image still
  // answers with "0".
  MemImage *extra = mount({{"k", "extra"}}, nullptr, true);
  ASSERT_EQ(rec.exprs.size(), 2u);
  EXPECT_EQ(rec.exprs[1], "0 && \"all arkfs are used, cannot add\"");
  EXPECT_EQ(data_of(arkfs_find_in_mounted("k")), "0");
  EXPECT_EQ(arkfs_get_mount_path(extra), nullptr);
  EXPECT_EQ(remove_arkfs(extra), nullptr); // not mounted: reported again
  // The extra image was never mounted, so it is dropped from the list and released by hand.
  mountedImages.pop_back();
  extra->release();

  // Frees a slot, so that the named mount path is what trips the next assertion and not a full
  // table.
  unmount(mountedImages.back().first);
  mount({{"k", "named"}}, "%res/");
  EXPECT_EQ(rec.exprs.back(), "!uses_named_mount");
}

TEST_F(Arkfs, LivingGuardHoldsBackUnmount)
{
  MemImage *img = mount({{"g.blk", "guarded"}});
  std::atomic<bool> removed{false};
  // Declared outside the block so that the join comes after both guards are gone; joining inside
  // would wait forever, as the remover waits for them.
  std::thread other;
  {
    ArkfsReadLockGuard g = arkfs_find_in_mounted("g.blk");
    ASSERT_TRUE(g);
    ArkfsReadLockGuard nested = arkfs_find_in_mounted("g.blk"); // readers nest
    other = std::thread([&] {
      remove_arkfs(img);
      removed = true;
    });
    // Gives the other thread time to reach the lock. A slow start cannot make the test fail, since
    // removed is then false as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed);
    EXPECT_EQ(data_of(g), "guarded");
  }
  other.join();
  EXPECT_TRUE(removed);
  mountedImages.clear();
  img->release();
}

TEST_F(Arkfs, UnmountCallbackMayLookUpNamesOnItsThread)
{
  MemImage *img = mount({{"cb.blk", "x"}});
  // Static because the callback captures nothing and has no other way to pass out its results.
  static ArkfsImage *seen;
  static bool stillFound;
  seen = nullptr;
  arkfs_unmount_callback = [](ArkfsImage *i) {
    seen = i;
    // This lookup runs while the unmount is under way on the same thread: it must return without
    // hanging and no longer find the file.
    stillFound = arkfs_has_file("cb.blk");
  };
  unmount(img);
  // The callback is global and would otherwise stay set for later tests.
  arkfs_unmount_callback = nullptr;
  EXPECT_EQ(seen, img);
  EXPECT_FALSE(stillFound);
}
