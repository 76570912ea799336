// Loading a resource list with its pack headers.
#include "recordingProgress.h"
#include <resPackTestFiles.h>
#include "../resPackList.h"
#include <logCapture.h>
#include <tempDir.h>

#include <gtest/gtest.h>

namespace
{
// Lists and packs are written to a temporary folder and loaded through load, which gathers the
// packs, their output paths and the result in one Loaded. The tests check the order of the packs
// and the summary in the log, then what a progress bar can skip or cancel. The last one covers
// lists that cannot be read and paths at the length limit.
struct Loaded
{
  std::vector<LoadedResPack> dxp, grp;
  std::vector<std::string> grpOut, dxpOut;
  bool ok = false;
};

Loaded load(const std::string &list, const char *out_base = nullptr, IGameResPatchProgressBar *pbar = nullptr)
{
  Loaded l;
  l.ok = load_res_pack_list(list.c_str(), nullptr, out_base, l.dxp, l.grp, l.grpOut, l.dxpOut, false, pbar, true);
  return l;
}
} // namespace

TEST(ResPackList, LoadsEveryListedPackInOrderAndDropsTheBadOnes)
{
  TempDir dir;
  dir.write("res/a.grp", make_grp({{"r", "1"}}));
  dir.write("res/sub/b.grp", make_grp({{"s", "22"}, {"t", "3"}}));
  dir.write("res/t.dxp", make_dxp({{"tex", "TTTT"}}, 1));
  dir.write("res/bad.grp", "GRP3");
  // "a.grp" is listed twice and must be loaded twice. The pack named in the "other" block must not
  // be loaded, as it stands outside the lists.
  const std::string list = dir.write("res/resPacks.blk",
    make_res_list({"t.dxp", "missing.dxp"}, {"sub/b.grp", "a.grp", "bad.grp", "a.grp"}) + "other{pack:t=\"x.grp\"}\n");
  LogCapture log;
  const Loaded l = load(list, "/out");
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.grp.size(), 3u);
  EXPECT_EQ(l.grp[0].path, dir.file("res/sub/b.grp"));
  EXPECT_EQ(l.grp[1].path, dir.file("res/a.grp"));
  EXPECT_EQ(l.grp[2].path, dir.file("res/a.grp"));
  // Output paths run parallel to the loaded packs: a dropped pack leaves no path behind, and the
  // subfolder from the list is kept.
  EXPECT_EQ(l.grpOut, (std::vector<std::string>{"/out/sub/b.grp", "/out/a.grp", "/out/a.grp"}));
  ASSERT_EQ(l.dxp.size(), 1u);
  EXPECT_EQ(l.dxpOut, std::vector<std::string>{"/out/t.dxp"});
  EXPECT_TRUE(log.contains("failed to open " + dir.file("res/missing.dxp"))) << log.text();
  EXPECT_TRUE(log.contains("short header read (grp)")) << log.text();
  // Packs that failed to load are not counted as skipped.
  EXPECT_TRUE(log.contains("OLD: loaded 3 grp(s) and 1 dxp(s) from " + list + "; skipped 0 grp and 0 dxp")) << log.text();
}

TEST(ResPackList, SkippedPacksAreCountedAndCancellingFailsTheList)
{
  TempDir dir;
  dir.write("a.grp", make_grp({{"r", "1"}}));
  dir.write("b.grp", make_grp({{"r", "1"}}));
  const std::string list = dir.write("resPacks.blk", make_res_list({}, {"a.grp", "b.grp"}));
  RecordingProgress pbar;
  // The bar is asked with the full path of a pack, not with its name in the list.
  pbar.skip.insert(dir.file("b.grp"));
  {
    LogCapture log;
    const Loaded l = load(list, nullptr, &pbar);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.grp.size(), 1u);
    EXPECT_TRUE(log.contains("loaded 1 grp(s) and 0 dxp(s) from " + list + "; skipped 1 grp and 0 dxp")) << log.text();
  }
  // Cancelling fails the whole list, whereas a skipped or bad pack leaves it valid.
  pbar.cancelWhen = [] { return true; };
  EXPECT_FALSE(load(list, nullptr, &pbar).ok);
}

TEST(ResPackList, UnreadableListAndOverlongPathsAreReported)
{
  TempDir dir;
  // A list from a downloaded image may neither be malformed nor pull in other files.
  dir.write("other.blk", make_res_list({}, {"a.grp"}));
  for (const std::string &list : {dir.file("none.blk"), dir.write("broken.blk", "gameResPacks{pack:t=\"a.grp\""),
         dir.write("include.blk", "include \"other.blk\"\n")})
  {
    SCOPED_TRACE(list);
    LogCapture log;
    EXPECT_FALSE(load(list).ok);
    EXPECT_TRUE(log.contains("cannot load res pack list: " + list)) << log.text();
  }
  // The base folder and the name together, at the limit and one beyond it.
  const size_t room = MAX_RES_PACK_PATH - dir.path.size() - 1;
  // With a folder path of 20 characters, room is 259 - 20 - 1 = 238: the first name has 234
  // letters plus ".grp" and fits exactly, the second is one longer.
  const std::string fits = std::string(room - 4, 'f') + ".grp", tooLong = std::string(room - 3, 'g') + ".grp";
  dir.write(fits, make_grp({{"r", "1"}}));
  // This file exists too, so its absence from the result is due to the length and not to a failed
  // open.
  dir.write(tooLong, make_grp({{"r", "1"}}));
  const std::string list = dir.write("resPacks.blk", make_res_list({}, {fits, tooLong}));
  LogCapture log;
  const Loaded l = load(list);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.grp.size(), 1u);
  EXPECT_EQ(l.grp[0].path, dir.file(fits));
  EXPECT_TRUE(log.contains("longer than 259: " + dir.file(tooLong))) << log.text();
}
