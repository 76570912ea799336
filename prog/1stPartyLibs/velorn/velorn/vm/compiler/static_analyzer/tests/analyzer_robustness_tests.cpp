// Every source the repository keeps goes through the analysis: the inputs
// both fuzzers kept, the script suite and the benchmark programs. Nothing is
// expected of the diagnostics; the analysis must end without a fault, with
// the VM stack as it was and every compiler allocation returned (the
// sanitizer build is the real check).
#include "analyze_one_input.h"
#include <repo_files.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace SQCompilation;
namespace fs = std::filesystem;

namespace
{

const fs::path kCompilerDir = testsFolder().parent_path().parent_path();
const fs::path kRepositoryDir = kCompilerDir.parent_path().parent_path().parent_path().parent_path().parent_path().parent_path();

struct SourceSet
{
  fs::path dir;
  bool onlyScripts; // only *.nut files, searched in subfolders too
  size_t minAnalysed; // so that a moved folder does not pass unseen
};

std::vector<fs::path> filesOf(const SourceSet &set)
{
  std::vector<fs::path> files;
  if (!fs::is_directory(set.dir))
    return files;
  if (set.onlyScripts)
  {
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(set.dir))
      if (e.is_regular_file() && e.path().extension() == ".nut")
        files.push_back(e.path());
  }
  else
  {
    for (const fs::directory_entry &e : fs::directory_iterator(set.dir))
      if (e.is_regular_file())
        files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFile(const fs::path &p)
{
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AnalyzerRobustness, EveryKeptSourceIsAnalysedWithoutFault)
{
  const SourceSet sets[] = {
    {kCompilerDir / "static_analyzer/fuzz/corpus", false, 300},
    {kCompilerDir / "fuzz/corpus", false, 300},
    {kRepositoryDir / "tests/scripts", true, 20},
    {kRepositoryDir / "bench/scripts", true, 3},
  };
  AnalysisFuzzVM vm;
  for (const SourceSet &set : sets)
  {
    size_t analysed = 0;
    for (const fs::path &file : filesOf(set))
    {
      SCOPED_TRACE(file.string());
      std::string text = readFile(file);
      analysed += vm.analyzeOne(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    }
    EXPECT_GE(analysed, set.minAnalysed) << set.dir;
  }
}

} // namespace
