// A private folder under /tmp for one test, removed with everything in it
// when the object goes. `path` is empty when the folder could not be made.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempDir
{
public:
  explicit TempDir(const char *prefix = "kv_test")
  {
    std::string pattern = "/tmp/";
    pattern.append(prefix).append("_XXXXXX");
    if (mkdtemp(pattern.data()))
      path = pattern;
  }
  ~TempDir()
  {
    std::error_code ignored;
    if (!path.empty())
      std::filesystem::remove_all(path, ignored);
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
  std::string read(const std::string &relative) const
  {
    std::ifstream f(file(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  std::string path;
};
