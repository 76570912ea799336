// A private folder for one test, removed with everything in it when the
// object goes, folders the test made read-only included (links are removed,
// never followed). `path` is empty when the folder could not be made. The
// one temporary-tree fixture of the test programs.
//
// The folders go into the run folder of the test program (testMain.cpp),
// which the program removes as it ends: a folder whose owner never ran its
// destructor (a death test's child leaves through _exit) goes with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

// The folder where the test program's temporary files go: its run folder,
// else $TMPDIR, else /tmp. The run folder is named by the environment, so the
// processes a test starts (a death test's child, a service) share it.
inline std::string kv_temp_base()
{
  for (const char *name : {"KV_TEST_RUN_FOLDER", "TMPDIR"})
    if (const char *value = getenv(name); value && value[0] == '/')
      return value;
  return "/tmp";
}

class TempDir
{
public:
  explicit TempDir(const char *prefix = "kv_test")
  {
    std::string pattern = kv_temp_base();
    pattern.append("/").append(prefix).append("_XXXXXX");
    if (mkdtemp(pattern.data()))
      path = pattern;
  }
  // Takes over a folder made by other means (a program the test ran, say).
  struct Existing
  {
    std::string path;
  };
  explicit TempDir(Existing existing) : path(std::move(existing.path)) {}
  ~TempDir()
  {
    namespace fs = std::filesystem;
    if (path.empty())
      return;
    std::error_code ignored;
    // Entries go only from folders their owner may write and search.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ignored), end;
         it != end; it.increment(ignored))
      if (it->symlink_status(ignored).type() == fs::file_type::directory)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    fs::remove_all(path, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string file(const std::string &relative) const
  {
    std::string full = path;
    return full.append("/").append(relative);
  }
  // Writes the file, making its folders; returns its full name.
  std::string write(const std::string &relative, const std::string &content) const
  {
    const std::filesystem::path full = file(relative);
    std::error_code ignored;
    std::filesystem::create_directories(full.parent_path(), ignored);
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
  }
  // Makes the folder and its parents; returns its full name.
  std::string folder(const std::string &relative) const
  {
    const std::string full = file(relative);
    std::error_code ignored;
    std::filesystem::create_directories(full, ignored);
    return full;
  }
  // A link counts as there even when what it names is not.
  bool exists(const std::string &relative) const
  {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::file_type type = fs::symlink_status(file(relative), ignored).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
  }
  std::string read(const std::string &relative) const
  {
    std::ifstream f(file(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  std::string path;
};
