/*
 * Exercises the file, folder, search and machine id functions against a real temporary folder.
 * Each test builds a small tree below the fixture's root, calls the functions, then compares file
 * contents, listings relative to the root and captured log lines. Some tests change state of the
 * whole process, such as the umask, the current folder, environment variables and the configured
 * id files, so the order of steps inside them matters. Failures are provoked with real conditions:
 * missing folders, link loops and a file-size limit.
 */
#include "ov_file.h"
#include "ov_log.h"
#include <ov_logCapture.h>

#include <tempDir.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// A fresh folder for each test and the log lines it produced.
struct OvFile : ::testing::Test
{
  // The root is built from the tree's path, so tree has to be declared before it.
  TempDir tree{"ov_file_test"};
  OvPath root{tree.path};
  LogCapture log;

  // A fatal failure here makes gtest skip the test body, so no test runs on an empty root.
  void SetUp() override { ASSERT_FALSE(tree.path.empty()); }
  OvPath at(const std::string &relative) const { return ov_path_join(root, relative); }
  void put(const std::string &relative, const std::string &content = "x")
  {
    // Parent folders are made first, so a nested name such as "a/b.tmp/y.TXT" works on an empty
    // root.
    std::filesystem::create_directories(ov_path_parent(at(relative).text()).text());
    ASSERT_TRUE(ov_write_file(at(relative), content));
  }
  std::string content(const std::string &relative)
  {
    OvBytes bytes;
    // The marker keeps a file that cannot be read distinct from an empty one.
    return ov_read_file(at(relative), bytes) ? std::string(bytes.begin(), bytes.end()) : "<unreadable>";
  }
  std::set<std::string> names(const OvPathSet &set)
  {
    std::set<std::string> out;
    for (const OvPath &p : set)
      out.insert(ov_path_relative(p, root).text());
    return out;
  }
  // Lists files at every depth, hidden ones and links to files included, so a leftover temporary
  // file makes the comparison fail. Folders do not appear.
  std::set<std::string> listing() { return names(ov_find_files(root, "*.*", true)); }
};
} // namespace

TEST_F(OvFile, ReadsAndWritesWholeFiles)
{
  // The buffer starts with five bytes, so reading the empty file must clear it, not merely add
  // nothing.
  OvBytes bytes(5, 1);
  EXPECT_FALSE(ov_read_file(at("missing"), bytes));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Couldn't open file " + at("missing").text() + ", error 2"});
  ASSERT_TRUE(ov_write_file(at("empty"), ""));
  EXPECT_TRUE(ov_read_file(at("empty"), bytes));
  EXPECT_TRUE(bytes.empty());
  // The zero bytes and 0xff would expose any handling of the data as a C string or as text.
  const OvBytes binary = {0, 'a', 0, 0xff};
  ASSERT_TRUE(ov_write_file_bytes(at("bin"), binary));
  ASSERT_TRUE(ov_read_file(at("bin"), bytes));
  EXPECT_EQ(bytes, binary);
  EXPECT_EQ(ov_file_size(at("bin")), 4);
  EXPECT_EQ(ov_file_size(at("missing")), -1);
  ASSERT_TRUE(ov_write_file(at("bin"), "shorter"));
  EXPECT_EQ(content("bin"), "shorter");
  EXPECT_EQ(listing(), (std::set<std::string>{"bin", "empty"})); // no temporary file stays behind
}

// An empty file is made, or a file emptied, where it stands: the same file,
// and nothing beside it.
TEST_F(OvFile, EmptyFilesAreMadeInPlace)
{
  put("full", "content");
  struct stat before, after;
  ASSERT_EQ(stat(at("full").c_str(), &before), 0);
  ASSERT_TRUE(ov_create_empty_file(at("full")));
  ASSERT_EQ(stat(at("full").c_str(), &after), 0);
  // An unchanged inode shows that the file was truncated; writing a new file and renaming it over
  // the old one would change it.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(content("full"), "");
  // New files get 0666 less the umask, so 022 is set to make the expected 0644 independent of the
  // caller's environment. The old mask is put back right after.
  const mode_t mask = umask(022);
  ASSERT_TRUE(ov_create_empty_file(at("new")));
  umask(mask);
  ASSERT_EQ(stat(at("new").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0644u);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(listing(), (std::set<std::string>{"full", "new"}));
  log.clear();
  EXPECT_FALSE(ov_create_empty_file(at("missing/marker")));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Couldn't open file " + at("missing/marker").text() + ", error 2"});
}

TEST_F(OvFile, AFailedWriteOrCopyLeavesTheOldTargetWhole)
{
  put("target", "old");
  put("source", std::string(1000, 's'));
  // A child with a file-size limit of 16 bytes: every longer write fails
  // part-way, as on a full disk.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    // By default SIGXFSZ kills the process at the limit. Ignored, it lets the write fail with an
    // error, which the functions must then report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {16, 16};
    // The limit covers the whole process and an ordinary user cannot raise the hard limit again,
    // hence the child. The 1000-byte source was written before the fork for the same reason.
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool wrote = ov_write_file(at("target"), std::string(100, 'n'));
    const bool copied = ov_copy_file(at("source"), at("target"), false);
    // _exit skips destructors and exit handlers, so the child does not clean up the fixture the
    // parent still checks. Exit code 1 means that at least one call claimed success.
    _exit(wrote || copied ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write beyond the limit reported success";
  EXPECT_EQ(content("target"), "old");
  EXPECT_EQ(listing(), (std::set<std::string>{"source", "target"}));
}

TEST_F(OvFile, WritesKeepTheModeOfTheFileTheyReplace)
{
  put("f", "1");
  // 0640 is neither mkstemp's 0600 nor the usual 0644, so it can only be seen again if the write
  // carries the old mode over.
  ASSERT_EQ(chmod(at("f").c_str(), 0640), 0);
  ASSERT_TRUE(ov_write_file(at("f"), "2"));
  struct stat st;
  ASSERT_EQ(stat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const mode_t mask = umask(022);
  ASSERT_TRUE(ov_write_file(at("new"), "3"));
  umask(mask);
  ASSERT_EQ(stat(at("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u); // as any newly created file, not mkstemp's 0600
}

TEST_F(OvFile, WritesThroughASymbolicLinkReachItsTarget)
{
  put("real", "old");
  // The link text "real" is resolved from the link's own folder, not from the current one.
  ASSERT_EQ(symlink("real", at("link").c_str()), 0);
  // This link leads to itself, so resolving it can never end at a file and the write below must
  // fail.
  ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);
  ASSERT_TRUE(ov_write_file(at("link"), "new"));
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and hide a link replaced by a
  // regular file.
  ASSERT_EQ(lstat(at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(content("real"), "new");
  EXPECT_FALSE(ov_write_file(at("loop"), "x"));
  EXPECT_EQ(listing(), (std::set<std::string>{"real", "link", "loop"}));
}

TEST_F(OvFile, CopyAndRenameReplaceTargetsAndMakeFoldersOnRequest)
{
  put("a", "A");
  put("b", "B");
  EXPECT_TRUE(ov_copy_file(at("a"), at("b"), false));
  EXPECT_EQ(content("b"), "A");
  // The last argument allows missing target folders to be made; it does not help when the source
  // is missing.
  EXPECT_FALSE(ov_copy_file(at("missing"), at("c"), true));
  EXPECT_FALSE(ov_copy_file(at("a"), at("new/deeper/c"), false));
  EXPECT_TRUE(ov_copy_file(at("a"), at("new/deeper/c"), true));
  EXPECT_EQ(content("new/deeper/c"), "A");

  put("r", "R");
  log.clear();
  EXPECT_FALSE(ov_rename_file(at("r"), at("none/r"), false));
  // A rename into a missing folder without leave to make it returns false and logs nothing, unlike
  // the failed rename at the end of this test.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(ov_rename_file(at("r"), at("a"), false));
  EXPECT_EQ(content("a"), "R");
  EXPECT_FALSE(ov_file_exists(at("r")));
  EXPECT_TRUE(ov_rename_file(at("a"), at("moved/a"), true));
  EXPECT_EQ(content("moved/a"), "R");

  // A move that cannot happen keeps the target it would have replaced.
  ASSERT_TRUE(ov_create_folder(at("dir")));
  put("dir/inside");
  log.clear();
  EXPECT_FALSE(ov_rename_file(at("dir"), at("b"), false));
  EXPECT_EQ(content("b"), "A");
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 is a test for a prefix; the error number after it is left
  // open.
  EXPECT_EQ(lines[0].rfind("Couldn't rename " + at("dir").text() + " to " + at("b").text() + ", error ", 0), 0u);
}

TEST_F(OvFile, CreateFoldersMakesEachMissingLevel)
{
  EXPECT_TRUE(ov_create_folders(at("a/b/c")));
  EXPECT_TRUE(ov_folder_exists(at("a/b/c")));
  EXPECT_TRUE(ov_create_folders(at("a/b/c"))); // all there already
  put("a/file");
  log.clear();
  // Levels are made from the top down. "a" exists, "a/file" is a regular file, so the call stops
  // there with error 17 (EEXIST) and never tries "d".
  EXPECT_FALSE(ov_create_folders(at("a/file/d")));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Couldn't create folder " + at("a/file").text() + ", error 17"});
  EXPECT_FALSE(ov_create_folders(OvPath()));
  EXPECT_FALSE(ov_folder_exists(at("a/file")));
  EXPECT_TRUE(ov_file_exists(at("a/file")));
  // ov_file_exists is true for folders as well, while ov_folder_exists is false for a file.
  EXPECT_TRUE(ov_file_exists(at("a")));
}

TEST_F(OvFile, SearchFiltersByNameAttributesAndExclusionsAndNeverFollowsLinks)
{
  put("a/x.txt");
  put("a/b.tmp/y.TXT");
  put("c.tmp/z.txt");
  put(".hidden");
  ASSERT_EQ(symlink(at("a").c_str(), at("dirlink").c_str()), 0);
  ASSERT_EQ(symlink(at("a/x.txt").c_str(), at("filelink").c_str()), 0);

  // "*.*" also matches names without a dot, such as "filelink". The link to a folder counts as a
  // folder and is not entered, so x.txt appears once.
  EXPECT_EQ(listing(), (std::set<std::string>{".hidden", "a/b.tmp/y.TXT", "a/x.txt", "c.tmp/z.txt", "filelink"}));
  EXPECT_EQ(names(ov_find_folders(root, "*.*", true)), (std::set<std::string>{"a", "a/b.tmp", "c.tmp", "dirlink"}));
  // The pattern filters every level: "a" does not match, so a/b.tmp stays unseen.
  EXPECT_EQ(names(ov_find_folders(root, "*.tmp", true)), (std::set<std::string>{"c.tmp"}));
  EXPECT_EQ(names(ov_find_files(root, "a/*.txt", false)), (std::set<std::string>{"a/x.txt"}));
  // Nothing is found because neither "a" nor "c.tmp" matches the pattern, so neither is entered.
  EXPECT_EQ(names(ov_find_files(root, "*.TXT", true)), (std::set<std::string>{}));
  // Case is ignored, so "*.TXT" finds x.txt; y.TXT stays unseen because its folder b.tmp does not
  // match.
  EXPECT_EQ(names(ov_find_files(at("a"), "*.TXT", true)), (std::set<std::string>{"a/x.txt"}));

  OvPathSet found, visited;
  // The two numbers are the attributes to accept and those to reject: here anything but folders.
  // The exclusions drop what lies below "a" and the hidden file, and visited collects the folders
  // entered.
  ov_find(found, root, "*.*", OvPatternList{"*/a/*", "*.hidden"}, ~0u, OV_ATTR_DIRECTORY, true, &visited);
  EXPECT_EQ(names(found), (std::set<std::string>{"c.tmp/z.txt", "filelink"}));
  log.clear();
  OvPathSet again;
  // Reusing visited keeps this search out of "a" and "c.tmp", with a log line for each. Only links
  // are accepted now, so the folders themselves are not reported.
  ov_find(again, root, "*.*", OvPatternList(), OV_ATTR_REPARSE_POINT, 0, true, &visited);
  EXPECT_EQ(names(again), (std::set<std::string>{"dirlink", "filelink"}));
  std::vector<std::string> lines = log.lines();
  // The file system decides the order in which entries turn up, so the lines are sorted before
  // comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Folder " + at("a").text() + " was already visited during search",
                     "Folder " + at("c.tmp").text() + " was already visited during search"}));
  EXPECT_FALSE(ov_folder_is_empty(root));
  // A missing folder counts as empty, so a true result does not prove that the folder exists.
  EXPECT_TRUE(ov_folder_is_empty(at("missing")));
}

TEST_F(OvFile, DeleteTreeRemovesLinksButNotWhatTheyLeadTo)
{
  // A second temporary folder lies outside the deleted tree, so following the link would destroy
  // "keep" and show up below.
  const TempDir other("ov_file_outside");
  ASSERT_FALSE(other.path.empty());
  const OvPath outside(other.path);
  ASSERT_TRUE(ov_write_file(ov_path_join(outside, "keep"), "k"));
  put("t/sub/f");
  put("t/g");
  ASSERT_EQ(symlink(outside.c_str(), at("t/sub/link").c_str()), 0);
  log.clear();
  // With true the top folder is emptied but kept; with false, further down, it goes too, and a
  // repeated call fails because nothing is left.
  EXPECT_TRUE(ov_delete_tree(at("t"), true));
  EXPECT_TRUE(ov_folder_exists(at("t")));
  EXPECT_TRUE(ov_folder_is_empty(at("t")));
  EXPECT_TRUE(ov_file_exists(ov_path_join(outside, "keep")));
  std::vector<std::string> lines = log.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"File " + at("t/g").text() + " removed", "File " + at("t/sub/f").text() + " removed",
                     "Folder " + at("t/sub").text() + " removed", "Folder " + at("t/sub/link").text() + " removed"}));
  EXPECT_TRUE(ov_delete_tree(at("t"), false));
  EXPECT_FALSE(ov_file_exists(at("t")));
  EXPECT_FALSE(ov_delete_tree(at("t"), false));
}

TEST_F(OvFile, TimesSpaceAccessAndFolders)
{
  put("f");
  EXPECT_TRUE(ov_set_file_time(at("f"), 10));
  EXPECT_EQ(ov_file_mtime(at("f")), 10);
  // 0 stands for a missing file, so it cannot be told from a file whose time really is 0.
  EXPECT_EQ(ov_file_mtime(at("missing")), 0);
  EXPECT_FALSE(ov_set_file_time(at("missing"), 10));
  EXPECT_GT(ov_disk_free_space(root), 0u);
  EXPECT_EQ(ov_disk_free_space(at("missing")), 0u);
  EXPECT_TRUE(ov_has_access(root));
  EXPECT_FALSE(ov_has_access(at("missing")));

  // The current folder belongs to the whole process; it is saved here and restored for the tests
  // that follow.
  const OvPath before = ov_current_folder();
  ASSERT_TRUE(ov_set_current_folder(root));
  // The system reports the current folder with links resolved, so the root is resolved too before
  // comparing.
  EXPECT_EQ(ov_current_folder(), ov_device_path(root));
  EXPECT_FALSE(ov_set_current_folder(at("missing")));
  ASSERT_TRUE(ov_set_current_folder(before));

  ASSERT_EQ(symlink(at("f").c_str(), at("l").c_str()), 0);
  EXPECT_EQ(ov_device_path(at("l")), ov_device_path(at("f")));
  log.clear();
  EXPECT_TRUE(ov_device_path(OvPath("x/y")).empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Path x/y isn't full"});
  // This ties the test to the name of its program: renaming the executable means changing it here.
  EXPECT_EQ(ov_path_file_name(ov_exe_path().text()).text(), "ovmira2_tests");
  EXPECT_EQ(ov_exe_folder(), ov_path_parent(ov_exe_path().text()));
}

TEST_F(OvFile, UserFoldersComeFromTheEnvironment)
{
  setenv("XDG_CONFIG_HOME", "/cfg/home", 1);
  // A relative XDG path is ignored, so the local data folder falls back to .local/share below
  // HOME.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/u", 1);
  setenv("TMPDIR", root.c_str(), 1);
  EXPECT_EQ(ov_special_folder(OV_CSIDL_APPDATA).text(), "/cfg/home");
  EXPECT_EQ(ov_special_folder(OV_CSIDL_LOCAL_APPDATA).text(), "/home/u/.local/share");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ov_special_folder(OV_CSIDL_APPDATA).text(), "/home/u/.config");
  // This must be checked before the setter below runs, since the folder stays set for the rest of
  // the process.
  EXPECT_TRUE(ov_special_folder(OV_CSIDL_COMMON_APPDATA).empty());
  ov_set_common_appdata_folder(OvPath("/var/lib/ov"));
  EXPECT_EQ(ov_special_folder(OV_CSIDL_COMMON_APPDATA).text(), "/var/lib/ov");
  EXPECT_TRUE(ov_special_folder(5).empty());

  EXPECT_EQ(ov_temp_folder(), root);
  EXPECT_EQ(ov_temp_file_name("n"), at("n"));
  const OvPath first = ov_temp_random_path(), second = ov_temp_random_path();
  EXPECT_NE(first, second);
  EXPECT_EQ(ov_path_parent(first.text()), root);
  EXPECT_EQ(ov_file_size(first), 0); // made, so nobody else can take the name
  unsetenv("TMPDIR");
}

TEST_F(OvFile, MachineIdHashesTheIdOrTakesTheSystemIdFile)
{
  put("machine-id", "0123456789abcdef0123456789abcdef\n");
  ov_set_machine_id_file(at("machine-id"));
  ov_set_machine_id_key("k3y");
  // The literal values pin prefix, input and hashing together. A change to any of them would give
  // existing machines a new id.
  EXPECT_EQ(ov_machine_id(), "win_598180398a227f17c324a49872e610503db3c5fcab4663117edb9e319ea7d34a");
  ov_set_machine_id_key("");
  EXPECT_EQ(ov_machine_id(), "win_634eabb7bf98dde892e4bd0d8d41248efd74cd93bb06774ee5a757b82acbbf7a");

  // Without an id on the system, one is made once in the user's data folder
  // and kept: the next reads give the same value.
  ov_set_machine_id_file(at("missing"));
  setenv("XDG_DATA_HOME", at("data").c_str(), 1);
  // This call makes the missing id, so it has to come before the checks of its source and file.
  const std::string own = ov_machine_id();
  EXPECT_EQ(ov_machine_id_source(), at("data/Brannoc/machine-id"));
  const std::string made = content("data/Brannoc/machine-id");
  // 32 hex digits and one closing character, the newline; the next check finds the first non-hex
  // character at index 32.
  EXPECT_EQ(made.size(), 33u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), 32u);
  EXPECT_EQ(own.size(), 4u + 64u);
  struct stat made_st;
  ASSERT_EQ(stat(at("data/Brannoc/machine-id").c_str(), &made_st), 0);
  EXPECT_EQ(made_st.st_mode & 0777, 0600u);
  ov_set_machine_id_key("");
  EXPECT_EQ(ov_machine_id(), own);
  EXPECT_EQ(content("data/Brannoc/machine-id"), made);
  unsetenv("XDG_DATA_HOME");

  EXPECT_TRUE(ov_system_id_load_or_create(at("sid")));
  const std::string id = content("sid");
  ASSERT_EQ(id.size(), 36u);
  // The id has the form 8-4-4-4-12 with capital hex digits, which puts the dashes at 8, 13, 18 and
  // 23. The cast to unsigned char matters because isdigit is undefined for negative values.
  for (size_t i = 0; i < id.size(); ++i)
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-');
    else
      EXPECT_TRUE(isdigit((unsigned char)id[i]) || (id[i] >= 'A' && id[i] <= 'F')) << id;
  struct stat st;
  ASSERT_EQ(stat(at("sid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Once loaded, the system id takes precedence over the machine id file and is used as it stands,
  // without hashing.
  EXPECT_EQ(ov_machine_id(), "win_" + id);
  EXPECT_TRUE(ov_system_id_load_or_create(at("sid")));
  // A second call must read the existing file and leave it unchanged, or the machine's id would
  // differ after each start.
  EXPECT_EQ(content("sid"), id);

  put("abc", "ABC");
  // Existing content is taken without a check of its form, so even "ABC" becomes the id.
  EXPECT_TRUE(ov_system_id_load_or_create(at("abc")));
  EXPECT_EQ(ov_machine_id(), "win_ABC");
  EXPECT_FALSE(ov_system_id_load_or_create(at("no/folder/sid")));
  EXPECT_EQ(ov_machine_id(), "win_ABC"); // a failed call keeps the file in use
}
