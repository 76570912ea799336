/*
 * Checks file and folder operations against real trees in a temporary folder, base64 names and
 * in-memory images. Each test builds its input with the fixture's helpers, calls the engine
 * function, then inspects the result through std::filesystem, stat or tree_of, so the engine's own
 * lookups do not vouch for its writes. A second tmpfs volume forces the copy-then-delete path of a
 * folder move and supplies a disk small enough to fill. Tests that need rights the process lacks
 * skip or stop early. The busy-target test shares two global counters with the wrapped rename, so
 * it must set and clear them around its calls.
 */
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_sleep.h>

#include <gtest/gtest.h>
#include <chrono>
#include <string>

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fsTestUtil.h"

// The system's rename as the engine sees it: the test executable is linked
// with it wrapped, so a test can make the target look busy for a number of
// attempts and count them.
extern "C" int __real_rename(const char *from, const char *to);
namespace
{
// Calls still to be refused with EBUSY. At zero, calls go straight to the real rename, so a test
// that raises it must bring it back to zero.
int busy_renames_left = 0;
// Counts refused calls as well as forwarded ones. It only grows here, so a test resets it before
// measuring.
int rename_attempts = 0;
} // namespace
extern "C" int __wrap_rename(const char *from, const char *to)
{
  rename_attempts++;
  if (busy_renames_left > 0)
  {
    busy_renames_left--;
    errno = EBUSY;
    return -1;
  }
  return __real_rename(from, to);
}

namespace
{
// Root lists any folder whatever its mode. While this lives, the calling
// thread runs without the two capabilities that allow it, so a folder of
// mode 0 cannot be listed by root either.
class FolderModesBindRoot
{
public:
  // For a non-root user nothing is changed and `works` stays true, because folder modes already
  // bind that user. For root, `works` turns false when the capabilities cannot be read or lowered,
  // and the caller must then not rely on mode 0.
  FolderModesBindRoot()
  {
    if (geteuid() != 0)
      return;
    if (syscall(SYS_capget, &header, saved) != 0)
    {
      works = false;
      return;
    }
    // Version 3 of the capability interface passes 64 bits as two 32-bit halves. Both capabilities
    // cleared here have numbers below 32, so they sit in element 0. Only the effective set is
    // lowered; the permitted set keeps them, which is what lets the destructor raise them again.
    __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    works = syscall(SYS_capset, &header, lowered) == 0;
    restore = works;
  }
  ~FolderModesBindRoot()
  {
    if (restore)
      syscall(SYS_capset, &header, saved);
  }
  bool works = true;

private:
  // A pid of 0 means the calling thread.
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved[2] = {};
  bool restore = false;
};

// A folder chain d/d/.../d of the given depth with a file at every level.
void make_deep_tree(const std::string &top, int depth)
{
  // The path grows by one "/d" per pass, so a depth of 40 gives 40 folders and 40 files, 80
  // entries in tree_of.
  std::string p = top;
  for (int i = 0; i < depth; i++)
  {
    p += "/d";
    std::filesystem::create_directories(p);
    std::ofstream(p + "/level.txt") << i;
  }
}

// Sets or clears the immutable attribute: even root cannot change such a
// folder's entries, which stands in for a tree that cannot be deleted.
bool set_immutable(const std::string &p, bool on)
{
  int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0)
    return false;
  // The present flags are read first and only the immutable bit is altered, so other attributes
  // survive. If the read fails, `ok` stops the write, which would otherwise store flags built from
  // 0.
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// Lists a tree as sorted relative paths, with "/" after folders, so two trees can be compared with
// ==. An empty folder therefore counts, but file contents do not. The iterator does not descend
// into links to folders, and a missing `dir` throws.
std::vector<std::string> tree_of(const std::string &dir)
{
  std::vector<std::string> v;
  for (auto &e : std::filesystem::recursive_directory_iterator(dir))
    v.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
  std::sort(v.begin(), v.end());
  return v;
}
} // namespace

// Adds to the temporary folder the two kinds of state that would block its removal: folders marked
// immutable and a mounted tmpfs. Tests register both in the members below so that cleanup also
// happens after a failed assertion.
class FileOps : public FsTest
{
protected:
  void TearDown() override
  {
    // Both steps must come before the temporary folder is removed: entries of an immutable folder
    // cannot be unlinked, and a mount point in use cannot be deleted.
    for (const std::string &p : immutable)
      set_immutable(p, false);
    if (!smallDisk.empty())
      umount(smallDisk.c_str());
    FsTest::TearDown();
  }
  // A tmpfs (64 KiB unless told) inside the test folder, or "" when mounting
  // is not allowed.
  std::string small_disk(const char *size = "size=64k")
  {
    std::filesystem::create_directories(path("small"));
    // The leading :: is needed because the fixture's own mount, which adds an image, hides the
    // system call.
    if (::mount("tmpfs", path("small").c_str(), "tmpfs", 0, size) != 0)
      return "";
    // Set only after a successful mount, so TearDown does not unmount a folder that was merely
    // created.
    return smallDisk = path("small");
  }
  // Gives a tree with a blank in a name, non-ASCII UTF-8, a folder inside a folder and an empty
  // folder, the last of which a copy driven by files alone would lose.
  void make_source_tree()
  {
    write("src/a.txt", "alpha");
    write("src/with space/\xC3\xA9t\xC3\xA9.blk", "utf8");
    write("src/deep/er/x.bin", std::string(1000, 'x'));
    std::filesystem::create_directories(path("src/empty"));
  }
  std::vector<std::string> immutable;
  std::string smallDisk;
};

// Names are tried in one table against both predicates, so a name accepted by the wrong one also
// fails. "img.blk" exists only in the image, the empty name counts as a folder, and a backslash
// does not separate folders.
TEST_F(FileOps, ExistenceOfSpecialAndRealNames)
{
  write("dir/f.txt", "x");
  add_base_path(root.c_str());
  mount({{"img.blk", "i"}});
  struct Case
  {
    const char *name;
    bool file, dir;
  } cases[] = {{"./b64://x", true, false}, {"asset://a", false, false}, {"", false, true}, {"dir/", false, true},
    {"dir", false, true}, {"dir/f.txt", true, false}, {"./dir/f.txt", true, false}, {"img.blk", true, false},
    {"missing", false, false}, {"dir\\f.txt", false, false}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(file_exists(c.name), c.file) << c.name;
    EXPECT_EQ(dir_exists(c.name), c.dir) << c.name;
  }
  EXPECT_TRUE(file_exists(path("dir/../dir/f.txt").c_str()));
  EXPECT_TRUE(dir_exists(path("dir").c_str()));
  EXPECT_FALSE(file_exists(nullptr));
  // 5000 characters exceed Linux's path limit of 4096 bytes, so the answer must be a plain false.
  EXPECT_FALSE(file_exists(std::string(5000, 'a').c_str()));
}

TEST_F(FileOps, StatusOfNames)
{
  write("s.txt", "12345");
  add_base_path(root.c_str());
  mount({{"in.img", "xy"}});
  // One record is reused throughout, so each size or time check refers to the call just above it.
  FileStat st;
  // "QUJD" decodes to the three bytes "ABC", so the size is 3: the ".cfg" ending is not part of
  // the data. Such a name has no time, hence -1.
  EXPECT_EQ(get_file_stat("b64://QUJD.cfg", st), 0);
  EXPECT_EQ(st.size, 3);
  EXPECT_EQ(st.mtime, -1);
  // "!" is not in the base64 alphabet, so the name is rejected.
  EXPECT_EQ(get_file_stat("b64://QU!D", st), -1);
  EXPECT_EQ(get_file_stat("asset://a", st), 2);
  EXPECT_EQ(st.size, -1);
  EXPECT_EQ(get_file_stat("s.txt", st), 0);
  EXPECT_EQ(st.size, 5);
  EXPECT_GT(st.mtime, 0);
  EXPECT_EQ(get_file_stat(path("s.txt").c_str(), st), 0);
  EXPECT_EQ(get_file_stat("in.img", st), 0);
  EXPECT_EQ(st.size, 2);
  // The time of an image entry is the fixed value that MemImage::timeStamp returns.
  EXPECT_EQ(st.mtime, 1700000000);
  EXPECT_EQ(get_file_stat("none", st), -1);
  EXPECT_EQ(get_file_stat(nullptr, st), -1);
}

TEST_F(FileOps, EraseRenameAndFoldersFollowBasePathOrder)
{
  write("one/n.txt", "1");
  write("two/n.txt", "2");
  add_base_path(path("one/").c_str());
  add_base_path(path("two/").c_str());
  // Both folders hold n.txt, and only the copy under the first base path may go. That leaves
  // two/n.txt as the sole match for the rename below, whose result stays in two/ although one/
  // comes first.
  EXPECT_TRUE(erase_file("n.txt"));
  EXPECT_FALSE(exists("one/n.txt"));
  EXPECT_TRUE(exists("two/n.txt"));
  EXPECT_TRUE(rename_file("./n.txt", "m.txt"));
  EXPECT_EQ(read("two/m.txt"), "2");
  EXPECT_FALSE(rename_file("n.txt", "m.txt"));

  // New folders go under the first usable base path, never above it.
  EXPECT_TRUE(make_folders("x/y/z"));
  EXPECT_TRUE(std::filesystem::is_directory(path("one/x/y/z")));
  // Folders that already exist count as success.
  EXPECT_TRUE(make_folders("x/y/z"));
  // Only the part before the last slash becomes folders. A bare "file.txt" has no such part, so
  // there is nothing to create and the call succeeds.
  EXPECT_TRUE(make_path_folders("p/q/file.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(path("one/p/q")));
  EXPECT_TRUE(make_path_folders("file.txt"));
  EXPECT_FALSE(make_path_folders("b64://QQ=="));
  EXPECT_FALSE(make_path_folders(""));
  write("one/plain", "");
  EXPECT_FALSE(make_folders(path("one/plain").c_str())); // a file is in the way
  EXPECT_TRUE(remove_folder("x/y/z"));
  EXPECT_FALSE(exists("one/x/y/z"));
  EXPECT_FALSE(remove_folder("x/nothing"));

  // An erase never reaches a folder, even an empty one.
  EXPECT_FALSE(erase_file(path("one/x/y").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(path("one/x/y")));
}

TEST_F(FileOps, CopyFileFromRealFilesAndImages)
{
  write("src.bin", std::string(200000, 'q'));
  // The source is dated two days back so that a copy stamped with the current time cannot pass the
  // comparison below by chance.
  std::filesystem::last_write_time(path("src.bin"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  // Neither out nor out/deep exists yet, so the copy has to create the folders of its destination.
  EXPECT_TRUE(copy_file(path("src.bin").c_str(), path("out/deep/dst.bin").c_str()));
  EXPECT_EQ(read("out/deep/dst.bin"), read("src.bin"));
  struct stat a, b;
  ASSERT_EQ(stat(path("src.bin").c_str(), &a), 0);
  ASSERT_EQ(stat(path("out/deep/dst.bin").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtime, b.st_mtime); // the copy keeps the source's time
  // A new destination gets the ordinary creation mode: with a umask of 022, 0666 becomes 0644. The
  // umask can only be read by setting it, so the lambda sets 0 and puts the old value back at
  // once.
  EXPECT_EQ(b.st_mode & 0777, 0666 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  write("empty", "");
  EXPECT_TRUE(copy_file(path("empty").c_str(), path("empty2").c_str()));
  EXPECT_TRUE(exists("empty2"));
  mount({{"ui/page.html", "<html>"}});
  EXPECT_TRUE(copy_file("ui/page.html", path("page.html").c_str()));
  EXPECT_EQ(read("page.html"), "<html>");
  EXPECT_TRUE(copy_file("b64://QUJD", path("abc").c_str()));
  EXPECT_EQ(read("abc"), "ABC");
  // A missing source must fail before the destination is created.
  EXPECT_FALSE(copy_file(path("missing").c_str(), path("x").c_str()));
  EXPECT_FALSE(exists("x"));
  // Relative destinations land under the first base path.
  std::filesystem::create_directories(path("bp"));
  add_base_path(path("bp/").c_str());
  EXPECT_TRUE(copy_file("b64://QUJD", "rel/out.txt"));
  EXPECT_EQ(read("bp/rel/out.txt"), "ABC");
}

TEST_F(FileOps, FailedCopyLeavesOldDestinationIntact)
{
  write("big", std::string(300000, 'b'));
  write("dst", "old contents");
  // A file-size limit makes writes fail like a full disk, for root as well.
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, which the copy can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. Keeping the hard limit allows even an unprivileged process to
  // raise the soft one again. The 300000-byte source cannot fit in 100000 bytes.
  rlimit small = {100000, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and checked later because the limit covers the whole process, including any
  // output file the test framework writes.
  bool copied = copy_file(path("big").c_str(), path("dst").c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(copied);
  EXPECT_EQ(read("dst"), "old contents");
  EXPECT_EQ(tree_of(root), (std::vector<std::string>{"big", "dst"})); // no temporary left behind
}

// Covers a failed single copy and a failed folder move. Both files of 200000 bytes exceed the
// 65536 bytes of the tmpfs, and in both cases the volume must end up empty.
TEST_F(FileOps, FullDiskLeavesNoHalfWrittenFile)
{
  std::string disk = small_disk();
  if (disk.empty())
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  write("big", std::string(200000, 'z'));
  EXPECT_FALSE(copy_file(path("big").c_str(), (disk + "/big").c_str()));
  EXPECT_TRUE(tree_of(disk).empty());

  make_source_tree();
  // The other files total about 1 KB and would fit, so it is this one that makes the move fail.
  // The source must then still be complete.
  write("src/huge.bin", std::string(200000, 'h'));
  EXPECT_FALSE(move_folder(path("src").c_str(), (disk + "/moved").c_str()));
  EXPECT_TRUE(tree_of(disk).empty()); // neither the folder nor its staging copy
  EXPECT_EQ(read("src/huge.bin").size(), 200000u);
  EXPECT_EQ(read("src/a.txt"), "alpha");
}

TEST_F(FileOps, CopyAndMoveFolderTrees)
{
  make_source_tree();
  auto original = tree_of(path("src"));
  EXPECT_TRUE(copy_folder_tree(path("src").c_str(), path("copy").c_str()));
  EXPECT_EQ(tree_of(path("copy")), original);
  EXPECT_EQ(read("copy/with space/\xC3\xA9t\xC3\xA9.blk"), "utf8");
  // Source and destination share a volume here; the cross-volume case follows below.
  EXPECT_TRUE(move_folder(path("copy").c_str(), path("moved").c_str()));
  EXPECT_FALSE(exists("copy"));
  EXPECT_EQ(tree_of(path("moved")), original);

  std::string disk = small_disk();
  // Returns rather than skips, since the checks on a single volume have already run.
  if (disk.empty())
    return;
  // Across file systems the tree is copied and the source deleted.
  write("small.txt", "");
  std::filesystem::remove(path("moved/deep/er/x.bin"));
  auto smaller = tree_of(path("moved"));
  EXPECT_TRUE(move_folder(path("moved").c_str(), (disk + "/m").c_str()));
  EXPECT_FALSE(exists("moved"));
  EXPECT_EQ(tree_of(disk + "/m"), smaller);
}

// Source deletion fails after the copy has succeeded. The move must report false yet leave the
// finished copy in place, because part of the source may already be gone.
TEST_F(FileOps, MoveKeepsTheCopyWhenSourceCannotBeDeleted)
{
  std::string disk = small_disk();
  if (disk.empty())
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  make_source_tree();
  // Only the file goes; deep/er stays behind as an empty folder and must show up in the copy.
  std::filesystem::remove(path("src/deep/er/x.bin"));
  auto original = tree_of(path("src"));
  if (!set_immutable(path("src/with space"), true))
    GTEST_SKIP() << "cannot set the immutable attribute here";
  // Registered as soon as the attribute is set, so TearDown clears it whatever happens afterwards.
  immutable.push_back(path("src/with space"));
  EXPECT_FALSE(move_folder(path("src").c_str(), (disk + "/m").c_str()));
  // Nothing is lost: the complete copy stays and the undeletable part of the
  // source is still there.
  EXPECT_EQ(tree_of(disk + "/m"), original);
  EXPECT_TRUE(exists("src/with space/\xC3\xA9t\xC3\xA9.blk"));
}

TEST_F(FileOps, DeleteTreeNeverFollowsLinks)
{
  make_source_tree();
  write("outside/keep.txt", "keep");
  // One link leads to a folder and one to a file, both outside the tree. Deletion must remove the
  // links themselves and leave keep.txt readable.
  std::filesystem::create_directory_symlink(path("outside"), path("src/deep/link"));
  std::filesystem::create_symlink(path("outside/keep.txt"), path("src/filelink"));
  EXPECT_TRUE(delete_folder_tree(path("src").c_str()));
  EXPECT_FALSE(exists("src"));
  EXPECT_EQ(read("outside/keep.txt"), "keep");
  // A second delete finds nothing and reports false, so a missing tree is not counted as success.
  EXPECT_FALSE(delete_folder_tree(path("src").c_str()));
  EXPECT_FALSE(delete_folder_tree(""));
  // A relative name is removed where it resolves, not under another base path.
  write("a/t/x", "");
  write("b/t/x", "");
  add_base_path(path("a/").c_str());
  add_base_path(path("b/").c_str());
  EXPECT_TRUE(delete_folder_tree("t"));
  EXPECT_FALSE(exists("a/t"));
  EXPECT_TRUE(exists("b/t/x"));
}

TEST_F(FileOps, MovedTreesDeeperThanTheSearchSlotsArriveWhole)
{
  make_deep_tree(path("src"), 40);
  auto original = tree_of(path("src"));
  // 40 folders and 40 files make 80 entries. The counts are also compared on their own further
  // down, which gives a short message before the long list of names.
  ASSERT_EQ(original.size(), 80u);
  EXPECT_TRUE(copy_folder_tree(path("src").c_str(), path("copy").c_str()));
  EXPECT_EQ(tree_of(path("copy")).size(), 80u);
  EXPECT_EQ(tree_of(path("copy")), original);
  // The default 64 KiB would not do: a tmpfs file with data takes at least one page, so 40 files
  // at 4 KiB a page need 160 KiB.
  std::string disk = small_disk("size=4m");
  if (disk.empty())
    GTEST_SKIP() << "cannot mount a tmpfs here: the move across volumes is not tested";
  EXPECT_TRUE(move_folder(path("src").c_str(), (disk + "/moved").c_str()));
  EXPECT_EQ(tree_of(disk + "/moved").size(), 80u);
  EXPECT_EQ(tree_of(disk + "/moved"), original);
  EXPECT_FALSE(exists("src"));
}

// A folder that cannot be listed must not be taken for an empty one; otherwise a move would copy
// nothing from it and then delete it. Both calls must fail with the source unchanged.
TEST_F(FileOps, MoveNeverDeletesASourceItCouldNotRead)
{
  make_source_tree();
  auto original = tree_of(path("src"));
  std::string disk = small_disk("size=4m");
  // Closed only after tree_of has recorded the tree, because its iterator throws on a folder it
  // may not open.
  std::filesystem::permissions(path("src/deep"), std::filesystem::perms::none);
  bool bound, copied, moved = false;
  {
    // The block limits the lowered rights to the two engine calls. Results go into outer variables
    // and are checked once the rights are back.
    FolderModesBindRoot modes;
    bound = modes.works;
    copied = bound && copy_folder_tree(path("src").c_str(), path("copy").c_str());
    if (bound && !disk.empty())
      moved = move_folder(path("src").c_str(), (disk + "/moved").c_str());
  }
  // Reopened before the first skip or check, so that every way out leaves a folder that can be
  // listed and removed.
  std::filesystem::permissions(path("src/deep"), std::filesystem::perms::owner_all);
  if (!bound)
    GTEST_SKIP() << "running as root and cannot drop the capability to read any folder";
  EXPECT_FALSE(copied);
  EXPECT_EQ(tree_of(path("src")), original);
  if (disk.empty())
    GTEST_SKIP() << "cannot mount a tmpfs here: the move across volumes is not tested";
  EXPECT_FALSE(moved);
  EXPECT_EQ(tree_of(path("src")), original);
  EXPECT_FALSE(exists("small/moved"));
}

// The whole temporary folder must stay empty, which covers staging leftovers as well as the two
// destinations.
TEST_F(FileOps, MissingSourceLeavesNoDestination)
{
  EXPECT_FALSE(move_folder(path("none").c_str(), path("dst").c_str()));
  EXPECT_FALSE(copy_folder_tree(path("none").c_str(), path("copy").c_str()));
  EXPECT_TRUE(tree_of(root).empty());
}

TEST_F(FileOps, TreeCopiesKeepLinksAsLinks)
{
  write("outside/big.txt", "outside");
  write("src/f.txt", "f");
  // Three kinds of link are made: an absolute one to a folder, a relative one to a file, and one
  // whose target does not exist.
  std::filesystem::create_directory_symlink(path("outside"), path("src/dirlink"));
  std::filesystem::create_symlink("f.txt", path("src/filelink"));
  std::filesystem::create_symlink("nowhere", path("src/dangling"));
  EXPECT_TRUE(copy_folder_tree(path("src").c_str(), path("copy").c_str()));
  for (const char *link : {"dirlink", "filelink", "dangling"})
  {
    // With the error code, a link missing from the copy gives an empty path and a failed check,
    // not an exception. The stored link text is compared, so the relative "f.txt" must not turn
    // into an absolute path.
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(path("copy/") + link, ec), std::filesystem::read_symlink(path("src/") + link))
      << link;
  }
}

TEST_F(FileOps, DeleteTreeWithTrailingSlashNeverFollowsALink)
{
  write("outside/keep.txt", "keep");
  std::filesystem::create_directories(path("tree"));
  std::filesystem::create_directory_symlink(path("outside"), path("tree/link"));
  // A trailing slash makes the system resolve the link, so "tree/link/" names the outside folder
  // itself. Each spelling must be refused, with the link left in place.
  for (const char *name : {"tree/link/", "tree/link//", "tree/link"})
  {
    EXPECT_FALSE(delete_folder_tree(path(name).c_str())) << name;
    EXPECT_EQ(read("outside/keep.txt"), "keep") << name;
    EXPECT_TRUE(std::filesystem::is_symlink(path("tree/link"))) << name;
  }
  EXPECT_TRUE(delete_folder_tree(path("tree/").c_str()));
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ(read("outside/keep.txt"), "keep");
}

TEST_F(FileOps, CopyOntoAFileKeepsWhatTheDestinationIs)
{
  write("new.sh", "#!/bin/sh\nexit 7\n");
  write("tool.sh", "#!/bin/sh\nexit 1\n");
  // new.sh is written without execute permission, so running tool.sh after the copy works only if
  // the destination keeps its own 0750.
  chmod(path("tool.sh").c_str(), 0750);
  // Only root may give a file away, so the owner checks below depend on this having succeeded.
  bool rootOwnerChange = geteuid() == 0 && chown(path("tool.sh").c_str(), 4321, 4322) == 0;
  EXPECT_TRUE(copy_file(path("new.sh").c_str(), path("tool.sh").c_str()));
  struct stat st;
  ASSERT_EQ(stat(path("tool.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  if (rootOwnerChange)
  {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  // system returns a wait status, not the exit code. Code 7 comes from new.sh and code 1 would
  // mean the old text was still there.
  int rc = system(path("tool.sh").c_str()); // the updated program still runs
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 7) << rc;

  // Every name of a hard-linked file sees the copy; a copy onto another name
  // of the source itself changes nothing.
  write("linked", "old");
  // Both names share one inode. The copy must write into that inode; putting a new file under
  // "linked" would leave "other-name" with the old text.
  ASSERT_EQ(link(path("linked").c_str(), path("other-name").c_str()), 0);
  EXPECT_TRUE(copy_file(path("new.sh").c_str(), path("linked").c_str()));
  EXPECT_EQ(read("other-name"), read("new.sh"));
  // Source and destination are the same file here, so truncating the destination first would
  // destroy the data about to be read.
  for (const char *dest : {"other-name", "linked"})
  {
    EXPECT_TRUE(copy_file(path("linked").c_str(), path(dest).c_str())) << dest;
    EXPECT_EQ(read("linked"), read("new.sh")) << dest;
  }

  // A link is written through to its target, also when that does not exist yet.
  write("target.txt", "old");
  std::filesystem::create_symlink("target.txt", path("via-link"));
  std::filesystem::create_symlink("via-link", path("via-two-links"));
  // The link text is relative to the link's own folder. The folder sub is created next, but
  // fresh.txt is left for the copy to create.
  std::filesystem::create_symlink("sub/fresh.txt", path("to-missing"));
  std::filesystem::create_directories(path("sub"));
  for (const char *dest : {"via-link", "via-two-links", "to-missing"})
  {
    EXPECT_TRUE(copy_file(path("new.sh").c_str(), path(dest).c_str())) << dest;
    EXPECT_TRUE(std::filesystem::is_symlink(path(dest))) << dest;
  }
  EXPECT_EQ(read("target.txt"), read("new.sh"));
  EXPECT_EQ(read("sub/fresh.txt"), read("new.sh"));
  // The two links point at each other, so following them never reaches a file and the copy must
  // give up.
  std::filesystem::create_symlink("loop-b", path("loop-a"));
  std::filesystem::create_symlink("loop-a", path("loop-b"));
  EXPECT_FALSE(copy_file(path("new.sh").c_str(), path("loop-a").c_str()));
}

TEST_F(FileOps, BusyTargetIsTriedThreeTimes)
{
  write("from", "x");
  const struct
  {
    int busy;
    bool moved;
    int attempts;
    // Lower bound on the total waiting time. Two refusals must cost at least 39 ms, and a refused
    // third try raises that to 91 ms. The case with 100 refusals shows that the count of tries
    // stays at three.
    double minSleptMs;
  } cases[] = {{2, true, 3, 39}, {3, false, 3, 91}, {100, false, 3, 91}};
  for (const auto &c : cases)
  {
    busy_renames_left = c.busy;
    rename_attempts = 0;
    auto t0 = std::chrono::steady_clock::now();
    bool moved = os_move_file(path("from").c_str(), path("to").c_str());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // After the last case 97 refusals would remain, and later renames in this executable would run
    // into them.
    busy_renames_left = 0;
    EXPECT_EQ(moved, c.moved) << c.busy;
    EXPECT_EQ(rename_attempts, c.attempts) << c.busy;
    EXPECT_GE(ms, c.minSleptMs) << c.busy;
    if (moved)
    {
      // Puts the file back for the next case. The real function is called directly so that this
      // move is not counted.
      ASSERT_EQ(__real_rename(path("to").c_str(), path("from").c_str()), 0);
    }
  }
  rename_attempts = 0;
  EXPECT_FALSE(os_move_file(path("missing").c_str(), path("to").c_str()));
  EXPECT_EQ(rename_attempts, 1); // an error other than a busy target is final
}

TEST_F(FileOps, NameResolution)
{
  write("g/name.txt", "");
  write("g/sub/f", "");
  add_base_path(path("g/").c_str());
  std::string abs = path("g/name.txt");
  // With two char pointers EXPECT_EQ compares addresses, not text, which is the point here.
  EXPECT_EQ(resolve_real_file_name(abs.c_str()), abs.c_str()); // the caller's own pointer
  const char *r = resolve_real_file_name("name.txt");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), abs);
  EXPECT_EQ(resolve_real_file_name("nothing.txt"), nullptr);
  EXPECT_EQ(resolve_real_file_name("sub"), nullptr);
  r = resolve_real_folder_name("sub");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), path("g/sub"));
  // packed.blk is not written to disk. The image entry alone, joined to its mount path, must
  // satisfy the file lookups, while the folder lookup must refuse it.
  mount({{"packed.blk", "p"}}, path("g/").c_str());
  r = resolve_arkfs_name("packed.blk");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), path("g/packed.blk"));
  EXPECT_NE(resolve_real_file_name("packed.blk"), nullptr);
  EXPECT_EQ(resolve_real_folder_name("packed.blk"), nullptr);
}

TEST_F(FileOps, WriteNamesMeetLaterReads)
{
  // The file is there only to make the folder a/ exist. missing/ is not created, so the first base
  // path has to be passed over.
  write("a/.keep", "");
  write("b/s.blk", "");
  add_base_path(path("missing/").c_str());
  add_base_path(path("a/").c_str());
  add_base_path(path("b/").c_str());
  struct Case
  {
    std::string name;
    const char *expected; // null: refused
  } cases[] = {
    {"s.blk", "b/s.blk"},       // the file a read opens, though a/ comes first
    {"new.blk", "a/new.blk"},   // the first base path whose folder exists
    {"sub/new.blk", nullptr},   // no base path has the folder
    {path("b/./x/../s.blk"), "b/s.blk"},
    {"b64://AAAA", nullptr},
    {"asset://x", nullptr},
    {"", nullptr},
  };
  // The fourth case runs through b/x, which does not exist, so "." and ".." have to be folded in
  // the text of the name; the system could not walk that path.
  for (const Case &c : cases)
  {
    const char *r = resolve_write_file_name(c.name.c_str());
    if (!c.expected)
      EXPECT_EQ(r, nullptr) << c.name;
    else
      EXPECT_EQ(r ? std::string(r) : "(null)", path(c.expected)) << c.name;
  }
}

TEST(Sleep, RoundsMicrosecondsToMilliseconds)
{
  // Only lower bounds: how long a loaded machine oversleeps is not ours to test.
  struct Case
  {
    int64_t us;
    // 1499 rounds down to 1 ms and 1500, the halfway value, rounds up to 2 ms. A version that cut
    // off the remainder could sleep too briefly for the second case.
    double minMs;
  } cases[] = {{1499, 1.0}, {1500, 2.0}, {20000, 20.0}};
  for (const Case &c : cases)
  {
    auto t0 = std::chrono::steady_clock::now();
    sleep_usec(c.us);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, c.minMs) << c.us;
  }
}
