// Files of the source tree that compiler tests read (script suites, the
// benchmark programs, fuzzing corpora), found from the test target's place
// in the tree.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The tests folder of the component being tested. Its data folder's path
// comes from the build as an absolute path, while __FILE__ may be relative
// to the build folder (a compiler cache rewrites the paths it is given).
inline std::filesystem::path testsFolder() { return std::filesystem::path(KV_TEST_DATA_DIR).parent_path(); }

// The folder at `relative` below the nearest ancestor of the tests folder
// that has it, or an empty path when none has.
inline std::filesystem::path repoFolder(const std::filesystem::path &relative)
{
  namespace fs = std::filesystem;
  for (fs::path dir = testsFolder(); !dir.empty() && dir != dir.parent_path(); dir = dir.parent_path())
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

// A compile error as the script suite's host prints it and its expected
// outputs hold it: "NAME:LINE:COLUMN: message", the compiler's 0-based column
// counted from 1 as editors do, the message without its severity prefix.
inline std::string suiteCompileError(const std::string &name, std::string message, long long line, long long column)
{
  static const char severityPrefix[] = "ERROR: ";
  if (message.rfind(severityPrefix, 0) == 0)
    message.erase(0, sizeof(severityPrefix) - 1);
  return name + ":" + std::to_string(line) + ":" + std::to_string(column + 1) + ": " + message;
}
