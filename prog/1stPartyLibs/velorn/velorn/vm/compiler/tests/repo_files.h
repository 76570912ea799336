// Files of the source tree that compiler tests read (script suites, the
// benchmark programs), found from this file's place in the tree.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The folder at `relative` below the nearest ancestor of this file that has
// it, or an empty path when none has.
inline std::filesystem::path repoFolder(const std::filesystem::path &relative)
{
  namespace fs = std::filesystem;
  for (fs::path dir = fs::path(__FILE__).parent_path(); !dir.empty() && dir != dir.parent_path(); dir = dir.parent_path())
    if (fs::is_directory(dir / relative))
      return dir / relative;
  return {};
}

inline std::string fileText(const std::filesystem::path &p)
{
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
