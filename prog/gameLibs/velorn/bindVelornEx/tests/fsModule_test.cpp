// korvel.fs in temporary trees: listings against find(1), status against
// stat(1), big sparse files, link loops, refused folders and whole-file
// writes that fail at the k-th write, rename or mkdir, on a full or a
// read-only tmpfs.
#include "korvelScriptVm.h"

#include <tempDir.h>
#include <wholeFile.h>

#include <osApiWrappers/kvl_basePath.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace
{
// What a shell command prints, run inside the tree.
std::string fs_tree_sh(const TempDir &t, const std::string &cmd) { return command_output("cd '" + t.path + "' && " + cmd); }

// Detaches what the test mounted at `at` when it ends, before its tree goes.
struct KorvelFsUnmountAtEnd
{
  std::string at;
  // MNT_DETACH unmounts even while something in the mount is still in use. The result is ignored,
  // since nothing is mounted when the test was skipped.
  ~KorvelFsUnmountAtEnd() { umount2(at.c_str(), MNT_DETACH); }
};

std::string run(const std::string &body)
{
  add_base_path("");
  // A new VM for each call, so no script state passes from one run to the next; only the disk and
  // process-wide settings such as fs_write_ops do. The result is the text the script printed.
  KorvelScriptVm vm;
  return vm.runText("let fs = require(\"korvel.fs\")\n" + body);
}

// Fails the k-th call of one write operation with an error number.
int fail_at = 0, calls = 0;
ssize_t failing_write(int fd, const void *b, size_t n)
{
  // Counted before the comparison, so fail_at 1 means the first call and 0 never matches.
  if (++calls == fail_at)
  {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, b, n < 3 ? n : 3); // short writes, so a text takes several
}
int failing_rename(const char *a, const char *b)
{
  if (++calls == fail_at)
  {
    errno = EIO;
    return -1;
  }
  return ::rename(a, b);
}
int failing_mkdir(const char *p, mode_t m)
{
  if (++calls == fail_at)
  {
    errno = EACCES;
    return -1;
  }
  return ::mkdir(p, m);
}
} // namespace

TEST(KorvelFs, ListingsMatchFindAndStatusMatchesStat)
{
  TempDir t;
  // The sparse file's 3221225472 bytes do not fit a signed 32-bit size. The link in a/b/c points
  // back to a/b, so a scan that followed links would go round in it, and loop1 and loop2 point at
  // each other, so neither resolves to a file.
  fs_tree_sh(t, "mkdir -p a/b/c d && printf 12345 > a/x.txt && printf '' > a/b/y.blk && printf q > .hidden && chmod a-w a/x.txt"
       " && truncate -s 3G a/b/sparse.bin && ln -s .. a/b/c/loop && ln -s loop2 a/loop1 && ln -s loop1 a/loop2");
  // Entries are sorted in the script because a folder's own order is not defined. A directory has
  // no size, so e?.size prints null for it. A maxCount of 0 means no limit: the line with the
  // three counts is "1 4 0", for b, loop1, loop2 and x.txt.
  const std::string listed = run(
    "let all = fs.find_files(\"" + t.path + "/a/*\")\n"
    "all.sort(@(p, q) p.name <=> q.name)\n"
    "foreach (e in all) println(e.name, e.isDirectory, e.isReadOnly, e.isHidden, e.isSystem, e?.size, e.modifyTime)\n"
    "println(fs.find_files(\"" + t.path + "/a/*\", {maxCount = 1}).len(), fs.find_files(\"" + t.path +
    "/a/*\", {maxCount = 0}).len(), fs.find_files(\"" + t.path + "/none*\").len())\n"
    "let big = fs.find_files(\"" + t.path + "/a/b/sparse.bin\")[0]\n"
    "let s = fs.stat(\"" + t.path + "/a/b/sparse.bin\")\n"
    "println(big.size, s.size, s.mtime, s.ctime >= s.mtime - 1, fs.stat(\"" + t.path + "/none\"))\n"
    "let dirs = fs.scan_folder({root = \"" + t.path + "\", directories_only = true})\n"
    "dirs.sort()\n"
    "foreach (d in dirs) println(d.slice(" + std::to_string(t.path.size()) + "))\n"
    "let files = fs.scan_folder({root = \"" + t.path + "\", files_suffix = \"*.blk\", arkfs = false})\n"
    "println(files.len(), files[0].slice(" + std::to_string(t.path.size()) + "))\n"
    "println(fs.scan_folder({root = \"" + t.path + "\", files_suffix = \"*x.blk\"}).len(), fs.scan_folder({root = \"" +
    t.path + "\", directories_only = true, realfs = false}).len())\n");
  // Read-only is taken from the owner's digit of the mode: 4 % 4 is 0, so x.txt is read-only,
  // while 6 % 4 is 2, so a 6 is writable. The split at the dot cuts the fraction off find's
  // seconds. As find does not follow links, loop1 is expected with the size of its link text, 5,
  // and the sed drops the leading dot to match the slice by the root's length.
  const std::string want =
    fs_tree_sh(t, "find a -mindepth 1 -maxdepth 1 -printf '%f %y %m %s %T@\\n' | sort | awk '{ split($5, m, \".\");"
         " dir = $2 == \"d\"; ro = int(substr($3, length($3) - 2, 1)) % 4 >= 2 ? \"false\" : \"true\";"
         " print $1, dir ? \"true\" : \"false\", ro, \"false false\", dir ? \"null\" : $4, m[1] }'") +
    "1 " + fs_tree_sh(t, "find a -mindepth 1 -maxdepth 1 | wc -l | tr -d '\\n'") + " 0\n" +
    fs_tree_sh(t, "stat -c '%s %s %Y' a/b/sparse.bin | tr -d '\\n'") + " true null\n" +
    fs_tree_sh(t, "find . -mindepth 1 -type d | sed 's|^\\.||' | sort") + "1 /a/b/y.blk\n0 0\n";
  EXPECT_EQ(listed, want);
}

TEST(KorvelFs, FolderOperationsRefuseWhatWouldDestroyOrNeverEnd)
{
  TempDir t;
  fs_tree_sh(t, "mkdir -p src/sub && printf 1 > src/sub/f && ln -s / root_link && mkdir home && ln -s src link_to_src");
  // Points HOME into the tree, so that the refusal to touch the home folder is tried on a folder
  // the test owns.
  setenv("HOME", (t.path + "/home").c_str(), 1);
  const std::string p = t.path;
  // The ten paths reach a protected folder directly, through a link, with a trailing slash,
  // through dots or behind a zero byte, and both operations must refuse each before touching
  // anything. Copying src into src/sub or, through the link, into src/new would feed the copy its
  // own output without end. srcx only shares the first letters with src and is not inside it, so
  // that copy must succeed. Removing the link must fail and leave the file behind it in place.
  EXPECT_EQ(run("foreach (f in [\"/\", \"/usr\", \"/usr/lib\", \"/etc\", \"" + p + "/root_link\", \"" + p + "/home\", \"" +
                p + "/home/\", \"" + p + "/home/../home\", \"" + p + "/none/../../..\", \"" + p + "/src\\x00/../..\"])\n"
                "  println(fs.remove_dirtree(f), fs.move_folder(f, \"" + p + "/moved\"))\n"
                "println(fs.copy_folder(\"" + p + "/src\", \"" + p + "/src/sub/copy\"), fs.copy_folder(\"" + p +
                "/src\", \"" + p + "/src\"), fs.copy_folder(\"" + p + "/link_to_src\", \"" + p + "/src/new\"))\n"
                "println(fs.copy_folder(\"" + p + "/src\", \"" + p + "/srcx\"), fs.file_exists(\"" + p + "/srcx/sub/f\"))\n"
                "println(fs.remove_dirtree(\"" + p + "/link_to_src\"), fs.file_exists(\"" + p + "/src/sub/f\"))\n"
                "println(fs.remove_dirtree(\"" + p + "/srcx\"), fs.dir_exists(\"" + p + "/srcx\"), fs.remove_dirtree(\"\"))\n"),
    "false false\nfalse false\nfalse false\nfalse false\nfalse false\nfalse false\nfalse false\nfalse false\n"
    "false false\nfalse false\n"
    "false false false\n"
    "true true\n"
    "false true\n"
    "true false false\n");
  EXPECT_EQ(fs_tree_sh(t, "ls src/sub"), "f\n") << "nothing copied into the source";
  unsetenv("HOME");
}

TEST(KorvelFs, WholeFileWritesReplaceTheFileOrKeepTheOldOne)
{
  TempDir t;
  const std::string f = t.path + "/deep/er/file.txt";
  // The write creates deep/er on its way and returns the bytes written. A text ends at its first
  // zero byte, so "a\x00b" is written as one byte and read back with length 1. Only the first 16
  // characters of the open error are compared.
  EXPECT_EQ(run("println(fs.write_text_to_file(\"" + f + "\", \"old text\"), fs.read_text_from_file(\"" + f + "\"))\n"
                "println(fs.write_text_to_file(\"" + t.path + "/z.txt\", \"a\\x00b\"), fs.read_text_from_file(\"" +
                t.path + "/z.txt\").len())\n"
                "println(fs.read_text_from_file_on_disk(\"" + t.path + "/z.txt\"))\n"
                "try fs.read_text_from_file(\"" + t.path + "/none\") catch (e) println(e.slice(0, 16))\n"),
    "8 old text\n1 1\na\nFailed to open f\n");
  // Set before the rewrites, so that the last check can tell whether the replacement took over the
  // old file's mode.
  chmod(f.c_str(), 0640);
  // With three bytes to a write, failing the third one leaves six bytes of the new text already
  // written.
  const struct
  {
    const char *op;
    int k;
  } failures[] = {{"write", 1}, {"write", 3}, {"rename", 1}, {"mkdir", 1}, {"mkdir", 2}};
  for (auto &c : failures)
  {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.k));
    // Back to the defaults first, so that no replacement from the previous case stays installed.
    bindvelorn::fs_write_ops = bindvelorn::fs_default_write_ops;
    bindvelorn::fs_write_ops.write = failing_write;
    if (strcmp(c.op, "rename") == 0)
      bindvelorn::fs_write_ops.rename = failing_rename;
    if (strcmp(c.op, "mkdir") == 0)
      bindvelorn::fs_write_ops.mkdir = failing_mkdir;
    fail_at = c.k;
    calls = 0;
    // Two folders are missing on this path, so a second mkdir is needed.
    const std::string target = strcmp(c.op, "mkdir") == 0 ? t.path + "/new1/new2/f.txt" : f;
    EXPECT_EQ(run("try fs.write_text_to_file(\"" + target + "\", \"a much longer new text\") catch (e) println(e)\n"),
      "Cannot write text to file \"" + target + "\"\n");
    EXPECT_EQ(read_file(f), "old text");
    EXPECT_EQ(fs_tree_sh(t, "ls -a deep/er | tr '\\n' ' '"), ". .. file.txt ") << "no temporary file left";
  }
  bindvelorn::fs_write_ops = bindvelorn::fs_default_write_ops;
  // No call number is 0, so nothing fails from here on and only the short writes remain: the 22
  // bytes take eight of them, seven of three and one of one.
  fail_at = 0;
  bindvelorn::fs_write_ops.write = failing_write;
  EXPECT_EQ(run("println(fs.write_text_to_file(\"" + f + "\", \"a much longer new text\"))\n"), "22\n");
  // The operations are global, so they must be restored before other tests write.
  bindvelorn::fs_write_ops = bindvelorn::fs_default_write_ops;
  EXPECT_EQ(read_file(f), "a much longer new text");
  EXPECT_EQ(fs_tree_sh(t, "stat -c %a deep/er/file.txt"), "640\n") << "the mode is kept";
}

TEST(KorvelFs, WritesOnAFullOrReadOnlyFileSystemKeepTheOldFile)
{
  TempDir t;
  const std::string mnt = t.path + "/mnt";
  mkdir(mnt.c_str(), 0755);
  // Declared after the tree, so it is destroyed first and the mount is gone when TempDir removes
  // its folder.
  const KorvelFsUnmountAtEnd unmount{mnt};
  // Mounting needs privileges the test run may lack, hence a skip and not a failure.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string f = mnt + "/keep.txt";
  EXPECT_EQ(run("println(fs.write_text_to_file(\"" + f + "\", \"precious\"))\n"), "8\n");
  // Writes until the 64k are used up. The cat is meant to fail, so its message is dropped and the
  // command ends with true.
  fs_tree_sh(t, "cat /dev/zero > mnt/filler 2>/dev/null; true");
  // The 9000 bytes find no room beside the filler, so the write must fail with the old text intact
  // and no partial file in the listing.
  EXPECT_EQ(run("try fs.write_text_to_file(\"" + f + "\", \"" + std::string(9000, 'x') + "\") catch (e) println(e)\n"),
    "Cannot write text to file \"" + f + "\"\n");
  EXPECT_EQ(read_file(f), "precious");
  EXPECT_EQ(fs_tree_sh(t, "ls mnt | tr '\\n' ' '"), "filler keep.txt ");
  // A remount keeps the files, so keep.txt can still be checked. It is an assertion because the
  // checks below mean nothing on a writable mount.
  ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
  // The text write raises an error, while mkdir, remove_file and copy_file report the same
  // condition as false.
  EXPECT_EQ(run("try fs.write_text_to_file(\"" + f + "\", \"new\") catch (e) println(e)\n"
                "println(fs.mkdir(\"" + mnt + "/d\"), fs.remove_file(\"" + f + "\"), fs.copy_file(\"" + f + "\", \"" +
                mnt + "/c\"))\n"),
    "Cannot write text to file \"" + f + "\"\nfalse false false\n");
  EXPECT_EQ(read_file(f), "precious");
}

TEST(KorvelFs, PathsAndModes)
{
  TempDir t;
  fs_tree_sh(t, "printf x > r.sh && chmod 0644 r.sh && printf y > w.sh && chmod 0200 w.sh");
  // Only a leading slash makes a path absolute here; a drive letter or a % mount does not. The
  // empty last argument of print leaves the space after each word. A missing file and a folder are
  // both refused by make_file_executable, and a mount name that is not known comes back unchanged.
  EXPECT_EQ(run("foreach (p in [\"/abs\", \"rel/x\", \"C:/x\", \"%mnt/x\", \"//srv/x\", \"\"]) print(fs.is_path_absolute(p), \"\")\n"
                "println()\n"
                "println(fs.make_file_executable(\"" + t.path + "/r.sh\"), fs.make_file_executable(\"" + t.path +
                "/none\"), fs.make_file_executable(\"" + t.path + "\"))\n"
                "println(fs.resolve_mountpoint(\"a/b\"), fs.resolve_mountpoint(\"%none/b\"))\n"),
    "true false false false true false \ntrue false false\na/b %none/b\n");
  // For r.sh, 0644 has r in all three digits, so each gains x: 6 becomes 7 and each 4 becomes 5.
  EXPECT_EQ(fs_tree_sh(t, "stat -c %a r.sh w.sh"), "755\n200\n") << "x only where r is set";
}
