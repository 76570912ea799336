// A temporary folder tree for tests of file jobs, removed with everything
// in it when the test ends. Paths given to its helpers are relative to it.
#pragma once

#include <ov_file.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

class TempTree
{
public:
  TempTree()
  {
    char tmpl[] = "/tmp/launcher_tree_XXXXXX";
    if (mkdtemp(tmpl))
      root = tmpl;
  }
  ~TempTree()
  {
    if (root.empty())
      return;
    chmod(root.c_str(), 0755);
    ov_delete_tree(root, false);
  }
  std::string path(const std::string &relative) const { return relative.empty() ? root : root + "/" + relative; }
  // Writes the file (and its folders); a last-write time of 0 keeps now.
  void file(const std::string &relative, const std::string &text, time_t mtime = 0) const
  {
    ASSERT_TRUE(ov_create_folders(ov_path_parent(path(relative))));
    ASSERT_TRUE(ov_write_file(path(relative), text));
    if (mtime)
    {
      ASSERT_TRUE(ov_set_file_time(path(relative), mtime));
    }
  }
  void folder(const std::string &relative) const { ASSERT_TRUE(ov_create_folders(path(relative))); }
  bool exists(const std::string &relative) const
  {
    struct stat st;
    return lstat(path(relative).c_str(), &st) == 0;
  }

  std::string root;
};
