// The whole patch over a game folder: which bytes of the old packs end up in
// the new ones, what the call reports, and what failures leave behind.
#include "recordingProgress.h"
#include <resPackTestFiles.h>
#include "../gameResPatcher.h"
#include <logCapture.h>
#include <tempDir.h>
#include <wholeFile.h>

#include <util/kvl_exception.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

namespace
{
constexpr const char *IMAGE_FILE = "grp_hdr.arkfs.bin";
constexpr const char *LIST_FILE = "resPacks.blk";

std::string zeros(size_t n) { return std::string(n, '\0'); }

// Size of the header blob, which the patch counts as reused for every pack it rewrites. A dxp
// keeps its exact size, while a grp is padded: 20 bytes of header data give 36, rounded up to 48.
uint32_t blob_size(const std::string &pack)
{
  return pack.compare(0, 4, "DxP2") == 0 ? 16 + get32(pack, 12) : uint32_t(align_up(16 + get32(pack, 8), 16));
}

// One update: the packs on disk and the image before it, and the packs the
// new image describes. Each new pack's bytes are what the patch must write:
// old data where it can be reused, zeros elsewhere.
struct Update
{
  std::vector<std::string> dxpNames, grpNames;
  std::vector<TestPackFile> oldPacks, newPacks;
  int64_t reused = 0, total = 0;
};

// Builds an update that covers each way an entry can fare: kept, resized, moved, new, renamed by
// options or changed in format. The tests share it, so a change here shifts the expected bytes,
// percentages and log lines together.
Update typical_update()
{
  Update u;
  u.dxpNames = {"t.dxp"};
  // The order is needed: a.grp is patched while the old sub/b.grp is still available, so "moved"
  // can be found there. The other way round, the old pack would be retired first.
  u.grpNames = {"a.grp", "sub/b.grp"};
  // "wall" and "wall2" both start with "wal", so the search for the new texture "wal" meets both
  // and has to reject them by the character after the base.
  u.oldPacks = {
    {"a.grp", make_grp({{"r1", "1111"}, {"r2", "222222"}, {"gone", "zz"}})},
    {"sub/b.grp", make_grp({{"moved", "MMMMMMMM"}, {"stay", "SSS"}})},
    {"t.dxp", make_dxp({{"wall", std::string(12, 'W'), 21, 128, 64}, {"floor?AwFp", "FFFF", 22, 32, 16},
                {"roof", std::string(8, 'R'), 23, 16, 16}, {"wall2", std::string(12, 'V'), 21, 128, 64}})},
  };
  u.newPacks = {
    // r2 changed its size, "moved" comes from the other pack, "fresh" is new.
    {"a.grp", make_grp({{"r1", "1111"}, {"r2", zeros(7)}, {"moved", "MMMMMMMM"}, {"fresh", zeros(5)}})},
    {"sub/b.grp", make_grp({{"stay", "SSS"}})},
    // floor grew (its old bytes lead), wall gained options, roof changed its
    // format, and "wal" is a texture of its own, not "wall".
    {"t.dxp", make_dxp({{"floor", "FFFF" + zeros(4), 22, 32, 16}, {"wall?AwFp", std::string(12, 'W'), 21, 128, 64},
                {"roof", zeros(8), 24, 16, 16}, {"wal", zeros(12), 21, 128, 64}})},
  };
  const TestPackFile &a = u.newPacks[0], &b = u.newPacks[1], &t = u.newPacks[2];
  // Per pack: the blob plus r1 (4) and "moved" (8); the blob plus "stay" (3); the blob plus floor
  // (8, its zero tail included) and wall (12, with 4 bytes of alignment padding). r2 counts
  // nothing, as 7 bytes do not match the old 6, and neither does roof with its new format.
  u.reused = blob_size(a.bytes) + 4 + 8 + blob_size(b.bytes) + 3 + blob_size(t.bytes) + 8 + 12 + 4;
  u.total = int64_t(a.bytes.size() + b.bytes.size() + t.bytes.size());
  return u;
}

// A temporary game folder with the packs in a mount folder below it, or in the game folder itself
// for ".". Tests install an old state, call patch() and read files back by the names the resource
// list uses.
class GameFolder
{
public:
  explicit GameFolder(std::string mount_folder = "res") : mount(std::move(mount_folder)) {}

  // Where the packs of the mount live, and how the images name them.
  std::string folder() const { return mount == "." ? dir.path : dir.file(mount); }
  std::string path(const std::string &name) const { return folder() + "/" + name; }
  // Only the "res" mount has its folder name inside the images; for the other mounts the image
  // names start at the pack itself.
  std::string prefix() const { return mount == "res" ? "res/" : ""; }
  std::string read(const std::string &name) const { return read_file(path(name)); }

  std::string oldImage(const Update &u) const
  {
    return make_patch_image(prefix(), make_res_list(u.dxpNames, u.grpNames), u.oldPacks);
  }
  std::string newImage(const Update &u) const
  {
    return make_patch_image(prefix(), make_res_list(u.dxpNames, u.grpNames), u.newPacks);
  }
  // The image is passed separately so that a test can pair the old packs with an image that is
  // missing, broken or of another state.
  void install(const Update &u, const std::string &old_image)
  {
    for (const TestPackFile &p : u.oldPacks)
      write(p.name, p.bytes);
    write(IMAGE_FILE, old_image);
  }
  void install(const Update &u) { install(u, oldImage(u)); }
  // Creates the parent folders first, since names such as "sub/b.grp" reach below the mount.
  void write(const std::string &name, const std::string &bytes) const
  {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    FILE *f = fopen(path(name).c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  int patch(const std::string &image, IGameResPatchProgressBar *pbar = nullptr, bool dry_run = false, const char *cache = nullptr)
  {
    return patch_update_game_resources(dir.path.c_str(), cache, image.data(), int32_t(image.size()), mount.c_str(), pbar,
      dry_run, IMAGE_FILE, LIST_FILE);
  }

  // Searches all subfolders because a pack's temporary file lies beside the pack: "sub/b.grp"
  // would leave "sub/b.grp.1", whose extension is ".1".
  bool hasTempFiles() const
  {
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path))
      if (e.path().extension() == ".1" || e.path().extension() == ".new")
        return true;
    return false;
  }

  TempDir dir;
  std::string mount;
};

// Multiplies before dividing and rounds down, so 2 of 3 bytes give 66.
int expected_percent(const Update &u) { return int(u.reused * 100 / u.total); }
} // namespace

TEST(GameResPatcher, UnchangedDataIsCopiedFromWhereverItSits)
{
  for (const char *mount : {"res", ".", "levels/extra"})
  {
    SCOPED_TRACE(mount);
    GameFolder game(mount);
    const Update u = typical_update();
    game.install(u);
    const std::string image = game.newImage(u);
    // Started after the install, so the captured lines come from the patch call.
    LogCapture log;
    EXPECT_EQ(game.patch(image), expected_percent(u));
    for (const TestPackFile &p : u.newPacks)
      EXPECT_EQ(game.read(p.name), p.bytes) << p.name;
    EXPECT_EQ(game.read(IMAGE_FILE), image);
    EXPECT_FALSE(game.hasTempFiles());
    // These lines come from the searches: "moved" is found in another pack than the one at its
    // path, while "fresh" and "wal" are found in none. A "wal" taken for "wall" would lose its
    // line.
    for (const char *line : {"moved res: moved  sz=8", "new res: fresh  sz=5", "new tex: wal  sz=12", "FILES UPDATED"})
      EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
  }
}

TEST(GameResPatcher, ProgressGoesThroughEveryStageToTheEnd)
{
  GameFolder game;
  const Update u = typical_update();
  game.install(u);
  RecordingProgress pbar;
  ASSERT_GT(game.patch(game.newImage(u), &pbar), 0);
  EXPECT_EQ(pbar.stages, (std::vector<int>{0, 1, 2, 3}));
  for (int stage : {1, 2})
  {
    // Starting at -1 lets a first report of 0 pass, and a stage that reports nothing fails the
    // final check for 1000.
    int last = -1;
    for (const auto &[s, tenths] : pbar.progress)
      if (s == stage)
      {
        // Progress may repeat a value but not fall. It is the share done in thousandths, so half
        // of a pass reads 500.
        EXPECT_GE(tenths, last);
        last = tenths;
      }
    EXPECT_EQ(last, 1000) << stage;
  }
}

TEST(GameResPatcher, PacksAlreadyNewAreLeftAloneAndTheImageStillReplaced)
{
  GameFolder game;
  Update u = typical_update();
  u.oldPacks = u.newPacks;
  // The image still describes the old packs, as if an earlier run had written all packs but not
  // the image.
  const std::string oldImage = game.oldImage(typical_update());
  game.install(u, oldImage);
  // A pack found identical gets no new temporary file, yet one left by an earlier run has to be
  // erased.
  game.write("a.grp.1", "left over");
  // Equal bytes alone would not show that a pack was left alone, since a rewrite yields the same
  // content. The old modification time would not survive one.
  struct utimbuf past = {1000000, 1000000};
  for (const TestPackFile &p : u.newPacks)
    utime(game.path(p.name).c_str(), &past);
  LogCapture log;
  // Nothing is copied here, so the 100 comes from the identical packs, which count with their
  // whole size.
  EXPECT_EQ(game.patch(game.newImage(u)), 100);
  for (const TestPackFile &p : u.newPacks)
  {
    struct stat st;
    ASSERT_EQ(stat(game.path(p.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000) << p.name;
    EXPECT_EQ(game.read(p.name), p.bytes);
  }
  EXPECT_FALSE(game.hasTempFiles());
  EXPECT_EQ(game.read(IMAGE_FILE), game.newImage(u));
  EXPECT_TRUE(log.contains("GRP (total/reused/ident)")) << log.text();
}

TEST(GameResPatcher, DryRunWritesNothingAndCountsLikeTheRealRun)
{
  GameFolder game;
  const Update u = typical_update();
  game.install(u);
  const std::string oldImage = game.read(IMAGE_FILE);
  LogCapture log;
  // Without a temporary file, reuse() skips the copy but still adds to the counters, so the result
  // equals that of a real run.
  EXPECT_EQ(game.patch(game.newImage(u), nullptr, true), expected_percent(u));
  for (const TestPackFile &p : u.oldPacks)
    EXPECT_EQ(game.read(p.name), p.bytes) << p.name;
  EXPECT_EQ(game.read(IMAGE_FILE), oldImage);
  EXPECT_FALSE(game.hasTempFiles());
  EXPECT_TRUE(log.contains("patch_update_game_resources [DRY RUN]")) << log.text();
  EXPECT_TRUE(log.contains("NO DATA CHANGED")) << log.text();
  // The real run on the same folder gives the same figure, which also shows that the dry run left
  // its input intact.
  EXPECT_EQ(game.patch(game.newImage(u)), expected_percent(u));
}

TEST(GameResPatcher, CacheFolderReceivesTheNewPacksAndTheGameFolderLosesTheOld)
{
  GameFolder game;
  const Update u = typical_update();
  game.install(u);
  const std::string cache = game.dir.file("ovp cache");
  EXPECT_EQ(game.patch(game.newImage(u), nullptr, false, cache.c_str()), expected_percent(u));
  for (const TestPackFile &p : u.newPacks)
  {
    // The packs keep their mount folder "res" below the cache folder.
    EXPECT_EQ(read_file(cache + "/res/" + p.name), p.bytes) << p.name;
    // The game folder's copy is erased only after the new pack has been renamed into the cache.
    // The image, in contrast, is still replaced in the game folder.
    EXPECT_FALSE(std::filesystem::exists(game.path(p.name))) << p.name;
  }
  EXPECT_EQ(game.read(IMAGE_FILE), game.newImage(u));
}

// The two cases hit the two places where patchPack() asks for a cancel: at the start of a pack,
// once a.grp is complete, and before each entry, while a.grp.1 exists. Finished packs stay new,
// but the image must stay old, as it would otherwise describe packs that were not written.
TEST(GameResPatcher, CancellingStopsBeforeTheNextPackOrEntry)
{
  struct Case
  {
    const char *what;
    std::function<bool(const GameFolder &, const Update &)> cancel;
    bool firstPackNew;
  };
  const Case cases[] = {
    {"between packs", [](const GameFolder &g, const Update &u) { return g.read("a.grp") == u.newPacks[0].bytes; }, true},
    {"inside a pack", [](const GameFolder &g, const Update &) { return std::filesystem::exists(g.path("a.grp.1")); }, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    GameFolder game;
    const Update u = typical_update();
    game.install(u);
    const std::string oldImage = game.read(IMAGE_FILE);
    RecordingProgress pbar;
    // The condition looks at the folder itself, so the moment of the cancel follows from the files
    // written and not from a number of calls.
    pbar.cancelWhen = [&] { return c.cancel(game, u); };
    EXPECT_EQ(game.patch(game.newImage(u), &pbar), -1);
    EXPECT_EQ(game.read("a.grp"), c.firstPackNew ? u.newPacks[0].bytes : u.oldPacks[0].bytes);
    EXPECT_EQ(game.read("sub/b.grp"), u.oldPacks[1].bytes);
    EXPECT_EQ(game.read("t.dxp"), u.oldPacks[2].bytes);
    EXPECT_EQ(game.read(IMAGE_FILE), oldImage);
    // In the second case a.grp.1 existed when the cancel came; it goes when patchPack() returns
    // and drops its `tmp`.
    EXPECT_FALSE(game.hasTempFiles());
  }
}

TEST(GameResPatcher, UnloadableImagesAndListsChangeNothing)
{
  const Update u = typical_update();
  // Serves only to build images with the default "res/" prefix; nothing is installed in it.
  GameFolder layout;
  const std::string list = make_res_list(u.dxpNames, u.grpNames);
  const std::string newImage = layout.newImage(u);
  struct Case
  {
    const char *what;
    std::string oldImage, newImage;
    // A missing old image gives 0, while the other cases give -1. In each of them the packs and
    // the image must stay as they were.
    int result;
    const char *message;
  };
  const Case cases[] = {
    {"new image not a dump", layout.oldImage(u), "not an image", -1, "failed to load new ARKFS ptr="},
    {"new image cut short", layout.oldImage(u), newImage.substr(0, newImage.size() / 2), -1, "failed to load new ARKFS"},
    {"old image missing", "", newImage, 0, "failed to load old ARKFS"},
    {"old image without list", make_arkfs_dump({{"res/x.bin", "x"}}), newImage, -1, "can't load old packs"},
    {"new image without list", layout.oldImage(u), make_arkfs_dump({{"res/x.bin", "x"}}), -1, "can't load new pack headers"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    GameFolder game;
    game.install(u, c.oldImage);
    // install() has written an empty file at this point, which is not the same as a missing one.
    if (c.oldImage.empty())
      std::filesystem::remove(game.path(IMAGE_FILE));
    LogCapture log;
    EXPECT_EQ(game.patch(c.newImage), c.result);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    for (const TestPackFile &p : u.oldPacks)
      EXPECT_EQ(game.read(p.name), p.bytes) << p.name;
    // For the missing image this compares an empty string with what reading an absent file
    // returns.
    EXPECT_EQ(game.read(IMAGE_FILE), c.oldImage);
    EXPECT_FALSE(game.hasTempFiles());
  }
}

TEST(GameResPatcher, OldImageOfTheOlderLayoutIsConverted)
{
  GameFolder game;
  const Update u = typical_update();
  std::vector<ArkfsTestEntry> entries{{"res/respacks.blk", make_res_list(u.dxpNames, u.grpNames)}};
  // Each header copy is stored under the pack's name plus "cache.bin", the name read_pack() opens
  // for packs inside an image.
  for (const TestPackFile &p : u.oldPacks)
    entries.push_back({"res/" + p.name + "cache.bin", pack_header_copy(p.bytes)});
  // The list was added first but belongs after "res/a.grpcache.bin" by name, so the entries are
  // sorted before the dump is built.
  std::sort(entries.begin(), entries.end(), [](const ArkfsTestEntry &a, const ArkfsTestEntry &b) { return a.name < b.name; });
  game.install(u, make_old_arkfs_dump(entries));
  EXPECT_EQ(game.patch(game.newImage(u)), expected_percent(u));
  for (const TestPackFile &p : u.newPacks)
    EXPECT_EQ(game.read(p.name), p.bytes) << p.name;
}

TEST(GameResPatcher, DamagedPackIsRebuiltAndAnUnwritablePackSkipped)
{
  GameFolder game;
  const Update u = typical_update();
  game.install(u);
  // These 14 bytes are fewer than the 16 of a pack header, so the comparison with the new header
  // blob reads too little and logs the pack as damaged.
  game.write("a.grp", "GRP3 too short");
  // A folder under the temporary file's name keeps that file from being created. This is logged
  // and ends only the work on sub/b.grp; the pass goes on with the next pack.
  std::filesystem::create_directories(game.path("sub/b.grp.1"));
  LogCapture log;
  EXPECT_GT(game.patch(game.newImage(u)), 0);
  EXPECT_TRUE(log.contains("damaged " + game.path("a.grp"))) << log.text();
  EXPECT_TRUE(log.contains("failed to create temp: " + game.path("sub/b.grp.1"))) << log.text();
  // Without its old pack a.grp keeps only what moved in from the other pack.
  std::string expectA = u.newPacks[0].bytes;
  // r1 had its only old copy in the damaged pack, so its 4 bytes stay zero, while "moved" still
  // comes from sub/b.grp.
  expectA.replace(expectA.find("1111"), 4, zeros(4));
  EXPECT_EQ(game.read("a.grp"), expectA);
  EXPECT_EQ(game.read("sub/b.grp"), u.oldPacks[1].bytes);
  // The texture pack is patched in full although both grp packs met trouble.
  EXPECT_EQ(game.read("t.dxp"), u.newPacks[2].bytes);
}

TEST(GameResPatcher, FailedWriteLeavesTheOldPackAndImage)
{
  GameFolder game;
  const Update u = typical_update();
  game.install(u);
  const std::string oldImage = game.read(IMAGE_FILE);
  // Every write to the temporary pack reaches a device that is always full.
  std::filesystem::create_symlink("/dev/full", game.path("a.grp.1"));
  // Unlike a temporary file that cannot be created, a failed write ends the whole patch with an
  // exception. The old pack survives because its name is taken over only by the rename after the
  // last write.
  EXPECT_THROW(game.patch(game.newImage(u)), KorvelException);
  EXPECT_EQ(game.read("a.grp"), u.oldPacks[0].bytes);
  EXPECT_EQ(game.read(IMAGE_FILE), oldImage);
  // symlink_status looks at the link itself and not at the device behind it, so this checks that
  // the temporary name is gone from the folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(game.path("a.grp.1"))));
}
