/*
 * Checks mask searches, which step through a FindFileRecord, and suffix listings, which append to
 * a FileNameList. Helpers turn both into string vectors that can be compared with expected names.
 * Mask results are also compared with Python's fnmatch on the same folder, so the expectations do
 * not come from the engine's own matcher. A successful search holds one of a limited number of
 * slots until it is closed, so the tests close what they open.
 */
#include <missingTool.h>
#include <osApiWrappers/kvl_findFile.h>

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

#include <stdio.h>

#include "fsTestUtil.h"

namespace
{
// Gathers the names in search order. The record already holds a match after find_file_first, hence
// the do-while. Without a match there is nothing to close and the result is empty.
std::vector<std::string> find_all(const std::string &mask, int attr = 0)
{
  std::vector<std::string> names;
  FindFileRecord rec;
  if (find_file_first(mask.c_str(), attr, &rec))
  {
    do
      names.push_back(rec.name);
    while (find_file_next(&rec));
    EXPECT_EQ(find_file_close(&rec), 1);
  }
  return names;
}

// Folder order is up to the file system, so search results are sorted before comparison. The
// argument is a copy, and the caller's order is kept.
std::vector<std::string> sorted(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> list_texts(const FileNameList &l)
{
  std::vector<std::string> v;
  for (const String &s : l)
    v.push_back(s.c_str());
  return v;
}

// The names of regular files in `folder` that Python's fnmatch accepts for
// each mask, one line per mask, names separated by NUL.
std::vector<std::vector<std::string>> python_matches(const std::string &folder, const std::vector<std::string> &masks)
{
  // Links to folders are kept among the files, as in a search without KVL_FA_DIREC.
  std::string script = "import os,sys,fnmatch\n"
                       "d=sys.argv[1]\n"
                       "files=sorted(n for n in os.listdir(d) if not os.path.isdir(os.path.join(d,n)) or os.path.islink(os.path.join(d,n)))\n"
                       "for m in sys.argv[2:]:\n"
                       "  sys.stdout.write('\\0'.join(n for n in files if fnmatch.fnmatchcase(n,m))+'\\n')\n";
  // The script travels in an environment variable, so its quotes need no escaping. Masks are put
  // in single quotes to stop the shell from expanding them, which means that neither a mask nor
  // the folder may contain a single quote.
  std::string cmd = "python3 -c \"$KVFS_PY\" '" + folder + "'";
  for (const std::string &m : masks)
    cmd += " '" + m + "'";
  setenv("KVFS_PY", script.c_str(), 1);
  std::vector<std::vector<std::string>> out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  std::string all;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof(buf), p))
    all.append(buf, n);
  // A missing or failing python3 gives an empty result, which the caller recognises by its size.
  if (pclose(p) != 0)
    return {};
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);)
  {
    std::vector<std::string> names;
    std::istringstream parts(line);
    for (std::string n; std::getline(parts, n, '\0');)
      if (!n.empty())
        names.push_back(n);
    // A mask without matches still adds an empty list, so index i here belongs to masks[i].
    out.push_back(names);
  }
  return out;
}
} // namespace

class FindFile : public FsTest
{
protected:
  // Hundreds of files, nested, with blanks, UTF-8, several dots and none.
  void make_tree()
  {
    const char *stems[] = {"a", "ab", "b", "file one", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "x.y", ".hidden",
      "READ me", "data_01"};
    const char *exts[] = {"", ".blk", ".BLK", ".txt", ".tar.gz", ".b", ".blkx", "."};
    // 10 stems with 8 endings in 4 folders give 320 files, 80 of them directly in tree. Each file
    // contains its stem.
    for (int d = 0; d < 4; d++)
      for (const char *s : stems)
        for (const char *e : exts)
          write("tree/" + std::string(d ? "sub" + std::to_string(d) + "/" : "") + s + e, s);
    // This folder and the link below both fit "*.blk", so a search by name alone would report them
    // as ordinary files.
    std::filesystem::create_directories(path("tree/folder.blk"));
    std::filesystem::create_symlink(path("tree/sub1"), path("tree/link.blk"));
  }
};

TEST_F(FindFile, MasksAgreeWithAnIndependentMatcher)
{
  make_tree();
  std::vector<std::string> masks = {"*", "*.blk", "*.BLK", "a*", "?", "??", "*.*.*", "*e*", "file one.*", "*.",
    "\xC3\xA9*", "*\xE6\x9C\xAC*", "a?.b*", "*x", "nothing*", "*.tar.gz", ".*", "*1"};
  auto expected = python_matches(path("tree"), masks);
  if (expected.size() != masks.size())
    KV_SKIP_MISSING_TOOL("python3");
  for (size_t i = 0; i < masks.size(); i++)
    EXPECT_EQ(sorted(find_all(path("tree/") + masks[i])), expected[i]) << "mask '" << masks[i] << "'";
  // "*.*" means every name, with or without a dot.
  EXPECT_EQ(sorted(find_all(path("tree/*.*"))), expected[0]);
}

TEST_F(FindFile, FoldersOnlyWhenAskedAndNeverDots)
{
  make_tree();
  auto files = find_all(path("tree/*"));
  auto all = find_all(path("tree/*"), KVL_FA_DIREC);
  EXPECT_EQ(all.size(), files.size() + 4); // sub1..sub3 and folder.blk
  for (const char *dots : {".", ".."})
    EXPECT_EQ(std::count(all.begin(), all.end(), dots), 0);
  // A link to a folder is not a folder to walk into.
  EXPECT_EQ(std::count(files.begin(), files.end(), "link.blk"), 1);
  FindFileRecord rec;
  ASSERT_TRUE(find_file_first(path("tree/folder.*").c_str(), KVL_FA_DIREC, &rec));
  EXPECT_STREQ(rec.name, "folder.blk");
  EXPECT_EQ(rec.attr & KVL_FA_DIREC, KVL_FA_DIREC);
  find_file_close(&rec);
  ASSERT_TRUE(find_file_first(path("tree/.hidden.txt").c_str(), 0, &rec));
  // The leading dot alone makes the file hidden. Its size is 7 because make_tree wrote the stem
  // ".hidden" into it.
  EXPECT_EQ(rec.attr, KVL_FA_HIDDEN);
  EXPECT_EQ(rec.size, 7);
  find_file_close(&rec);
}

TEST_F(FindFile, RelativeMasksVisitEveryBasePathInOrder)
{
  write("g/cfg/a.blk", "");
  write("g/cfg/b.blk", "");
  write("cfg/c.blk", "");
  write("cfg/d.txt", "");
  // The empty base path refers to the current folder, so cfg/ under root is found only after this
  // change. TearDown returns to the starting folder.
  ASSERT_EQ(chdir(root.c_str()), 0);
  add_base_path(path("g/").c_str());
  add_base_path(path("empty/").c_str());
  add_base_path("");
  auto names = find_all("cfg/*.blk");
  ASSERT_EQ(names.size(), 3u);
  // Order within one folder is not fixed, so the first two names are sorted, but c.blk must come
  // after both.
  EXPECT_EQ(sorted({names[0], names[1]}), (std::vector<std::string>{"a.blk", "b.blk"}));
  EXPECT_EQ(names[2], "c.blk");
  // Nothing under the first base path: straight to the next.
  EXPECT_EQ(find_all("cfg/*.txt"), std::vector<std::string>{"d.txt"});
  FindFileRecord rec;
  EXPECT_EQ(find_file_first("cfg/*.none", 0, &rec), 0);
  // A search that found nothing has no slot to give back, and closing it reports 0.
  EXPECT_EQ(find_file_close(&rec), 0);
}

TEST_F(FindFile, SearchSlotsAreLimited)
{
  write("s/x", "");
  // One record more than there are slots: the last search must fail until closing record 3 frees a
  // slot for it.
  std::vector<FindFileRecord> recs(KVL_MAX_FILE_SEARCHES + 1);
  std::string mask = path("s/*");
  for (int i = 0; i < KVL_MAX_FILE_SEARCHES; i++)
    ASSERT_EQ(find_file_first(mask.c_str(), 0, &recs[i]), 1) << i;
  EXPECT_EQ(find_file_first(mask.c_str(), 0, &recs.back()), 0);
  EXPECT_EQ(find_file_close(&recs[3]), 1);
  EXPECT_EQ(find_file_first(mask.c_str(), 0, &recs.back()), 1);
  // Record 3 is already closed. The others are closed here so that their slots are free for later
  // tests.
  for (size_t i = 0; i < recs.size(); i++)
    if (i != 3)
      find_file_close(&recs[i]);
}

TEST_F(FindFile, SuffixListingOfRealFiles)
{
  write("g/ui/a.blk", "");
  write("g/ui/b.txt", "");
  write("g/ui/sub/x.blk", "");
  write("g/ui/sub/deeper/y.BLK", "");
  add_base_path(path("g/").c_str());
  struct Case
  {
    const char *suffix;
    bool recursive;
    std::vector<std::string> names;
  } cases[] = {
    {"*.blk", false, {"ui/a.blk"}},
    {"*.blk", true, {"ui/a.blk", "ui/sub/x.blk"}},
    {"*.*", true, {"ui/a.blk", "ui/b.txt", "ui/sub/deeper/y.BLK", "ui/sub/x.blk"}},
    {"*", false, {"ui/a.blk", "ui/b.txt"}},
    {"blk", true, {"ui/a.blk", "ui/sub/x.blk"}},
    {"", false, {"ui/a.blk", "ui/b.txt"}},
  };
  for (const Case &c : cases)
  {
    FileNameList list;
    int added = find_files_in_folder(list, "ui", c.suffix, false, true, c.recursive);
    EXPECT_EQ(added, int(c.names.size())) << c.suffix;
    EXPECT_EQ(sorted(list_texts(list)), c.names) << c.suffix << " " << c.recursive;
  }
  // A wildcard anywhere but at the start is refused, and the list must keep its earlier entry. The
  // plain "*" is the control that shows the same call can add names.
  for (const char *bad : {"*.bl?", "a*b", "*"})
  {
    FileNameList list{String("kept")};
    int added = find_files_in_folder(list, "ui", bad, true, true, true);
    if (strcmp(bad, "*") == 0)
      EXPECT_GT(added, 0);
    else
    {
      EXPECT_EQ(added, 0) << bad;
      EXPECT_EQ(list_texts(list), std::vector<std::string>{"kept"});
    }
  }
  FileNameList abs;
  find_files_in_folder(abs, path("g/ui").c_str(), "*.txt", false, true, false);
  EXPECT_EQ(list_texts(abs), std::vector<std::string>{path("g/ui/b.txt")});
}

TEST_F(FindFile, SuffixListingMergesImagesAndRealFiles)
{
  write("g/ui/a.blk", "");
  write("g/ui/c.blk", "");
  add_base_path(path("g/").c_str());
  add_base_path("");
  mount({{"ui/a.blk", ""}, {"ui/b.blk", ""}, {"ui/sub/x.blk", ""}, {"ui/z.txt", ""}});
  std::string mp = path("g/res/");
  mount({{"m.blk", ""}, {"deep/n.blk", ""}}, mp.c_str());
  FileNameList list;
  int added = find_files_in_folder(list, "ui", "*.blk", true, true, false);
  // a.blk exists in the image and on disk but is listed and counted once. The list is compared
  // unsorted, so its order matters too.
  EXPECT_EQ(list_texts(list), (std::vector<std::string>{"ui/a.blk", "ui/b.blk", "ui/c.blk"}));
  EXPECT_EQ(added, 3);
  // Image names fold case, real names do not.
  FileNameList upper;
  find_files_in_folder(upper, "ui", "*.BLK", true, true, false);
  // c.blk is missing because it exists only on disk, where "*.BLK" does not match it.
  EXPECT_EQ(list_texts(upper), (std::vector<std::string>{"ui/a.blk", "ui/b.blk"}));

  FileNameList images;
  find_files_in_folder(images, "ui", "*.blk", true, false, true);
  EXPECT_EQ(list_texts(images), (std::vector<std::string>{"ui/a.blk", "ui/b.blk", "ui/sub/x.blk"}));

  FileNameList res;
  // "res" is joined to the base path g/, which leads to the image's mount path, so the results are
  // full paths.
  find_files_in_folder(res, "res", "*.blk", true, false, true);
  str_lower_fast(mp.data()); // the mount path is stored lower case
  EXPECT_EQ(list_texts(res), (std::vector<std::string>{mp + "deep/n.blk", mp + "m.blk"}));
}
