// Folder listing and mask search over a large generated tree, each timed
// against find(1) with the same mask in the same run. Prints engine time,
// find time and their ratio (engine / find; below 1 means faster).
//
//   fs_vs_find [work folder] [file count]   (defaults: /tmp, 100000)
#include "../benchRow.h"
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_findFile.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace
{
// Returns the shortest of three timings in seconds and leaves in `count` what the last run
// returned, so time and count reach report() together.
double seconds_of(const std::function<size_t()> &run, size_t &count)
{
  double best = 1e9;
  for (int i = 0; i < 3; i++) // best of three: the first run warms the cache
  {
    auto t0 = std::chrono::steady_clock::now();
    count = run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Gives `args` to the shell as they are, so callers put root and mask in single quotes; otherwise
// the shell could expand `*.blk` itself. wc counts a line per path, and the time covers starting
// both programs. The result is 0 when no number can be read.
size_t run_find(const std::string &args)
{
  std::string cmd = "find " + args + " | wc -l";
  FILE *p = popen(cmd.c_str(), "r");
  size_t n = 0;
  if (p && fscanf(p, "%zu", &n) != 1)
    n = 0;
  if (p)
    pclose(p);
  return n;
}

// Walks the tree with the engine's wildcard search, one search per folder.
size_t mask_walk(const std::string &folder, const char *mask)
{
  // A folder takes two searches: the first counts matches of the mask, the second finds subfolders
  // whatever their names. `rec` is reused after the first close, while a recursive call has its
  // own record, so the search here can go on after it.
  size_t n = 0;
  FindFileRecord rec;
  if (find_file_first((folder + "/" + mask).c_str(), 0, &rec))
  {
    do
      n++;
    while (find_file_next(&rec));
    find_file_close(&rec);
  }
  if (find_file_first((folder + "/*").c_str(), KVL_FA_DIREC, &rec))
  {
    do
      if (rec.attr & KVL_FA_DIREC)
        n += mask_walk(folder + "/" + rec.name, mask);
    while (find_file_next(&rec));
    find_file_close(&rec);
  }
  return n;
}

// Puts 100 files in a folder and ten `s` folders in a `d` folder: file 12345 has folder number 123
// and becomes `d12/s3/file 12345.txt`.
void make_tree(const std::string &root, int files)
{
  // `.blk.bak` must not match `*.blk`, so a search that ignores the end of the name shows up as a
  // count mismatch.
  const char *exts[] = {".blk", ".txt", ".dat", ".blk.bak"};
  int perFolder = 100;
  for (int i = 0; i < files; i++)
  {
    int folder = i / perFolder;
    std::string dir = root + "/d" + std::to_string(folder / 10) + "/s" + std::to_string(folder % 10);
    if (i % perFolder == 0)
      std::filesystem::create_directories(dir);
    std::string name = dir + "/file " + std::to_string(i) + exts[i % 4];
    if (FILE *f = fopen(name.c_str(), "wb"))
      fclose(f);
  }
}

void report(const char *what, double engine, size_t engineCount, double find, size_t findCount)
{
  printf("%-34s engine %8.1f ms (%zu)  find %8.1f ms (%zu)  ratio %.2f%s\n", what, engine * 1e3, engineCount, find * 1e3,
    findCount, engine / find, engineCount == findCount ? "" : "  COUNT MISMATCH");
  bench_row((std::string("fs: ") + what).c_str(), engine, "find", find);
}
} // namespace

int main(int argc, char **argv)
{
  std::string work = argc > 1 ? argv[1] : "/tmp";
  int files = argc > 2 ? atoi(argv[2]) : 100000;
  std::string root = work + "/fs_vs_find_tree";
  // A tree left by an earlier run with more files would raise the counts.
  std::filesystem::remove_all(root);
  make_tree(root, files);
  add_base_path("");

  size_t e = 0, f = 0;
  double te = seconds_of([&] {
    // The list is new in each run, so counts don't add up over the three, and its release is timed
    // too.
    FileNameList list;
    find_files_in_folder(list, root.c_str(), "*.blk", false, true, true);
    return list.size();
  }, e);
  double tf = seconds_of([&] { return run_find("'" + root + "' -type f -name '*.blk'"); }, f);
  report("suffix listing *.blk (recursive)", te, e, tf, f);

  te = seconds_of([&] {
    FileNameList list;
    find_files_in_folder(list, root.c_str(), "*", false, true, true);
    return list.size();
  }, e);
  tf = seconds_of([&] { return run_find("'" + root + "' -type f"); }, f);
  report("folder listing, all files", te, e, tf, f);

  // With the default 100000 files this mask matches 2777: multiples of 4 that start with 1 (2 + 25
  // + 250 + 2500).
  te = seconds_of([&] { return mask_walk(root, "file 1*.blk"); }, e);
  tf = seconds_of([&] { return run_find("'" + root + "' -type f -name 'file 1*.blk'"); }, f);
  report("mask search 'file 1*.blk'", te, e, tf, f);

  delete_folder_tree(root.c_str());
  return 0;
}
