// The benchmark programs and the script test suite are velorn sources kept
// outside the compiler; they must stay valid for the parser, even before a
// host can run them. A script of the suite whose expected output begins with
// a compile error names that error: when the parser is the stage that finds
// it, message and position must be exactly the expected ones.
#include "compiler.h"
#include "repo_files.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace SQCompilation;
namespace fs = std::filesystem;

namespace
{
// The sources live in the repository, found upward from the tests folder.
fs::path repositoryDir(const char *marker)
{
  for (fs::path dir = testsFolder(); !dir.empty(); dir = dir.parent_path())
  {
    if (fs::is_directory(dir / marker))
      return dir;
    if (dir == dir.parent_path())
      break;
  }
  return {};
}

std::vector<fs::path> scriptsIn(const fs::path &dir)
{
  std::vector<fs::path> files;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".nut")
      files.push_back(e.path());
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

struct ParseOutcome
{
  bool parsed = false;
  std::string error; // "NAME:LINE:COLUMN: message" when not parsed, as a host prints it
  std::vector<int> diagnostics;
};

ParseOutcome parseFile(const fs::path &p)
{
  TestHost host;
  std::string src = readFile(p);
  std::string name = p.filename().string();
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), name.c_str(), false, true);
  ParseOutcome r;
  r.parsed = h != nullptr;
  if (h)
    releaseAst(&host, h);
  for (const RecordedMessage &m : host.messages)
    if (m.severity == 2 && r.error.empty())
      r.error = suiteCompileError(name, m.message, m.line, m.column);
  for (int id : host.records)
    if (id >= 0)
      r.diagnostics.push_back(id);
  return r;
}

// The first line of the expected output when it reports a compile error:
// "NAME:LINE:COLUMN: message", NAME being the script's own file name.
std::string expectedCompileError(const fs::path &script)
{
  fs::path expected = script;
  expected.replace_extension(".out");
  std::ifstream in(expected);
  std::string first;
  std::getline(in, first);
  static const std::regex position(R"(^[^:]+:[0-9]+:[0-9]+: )");
  if (first.rfind(script.filename().string() + ":", 0) != 0 || !std::regex_search(first, position))
    return {};
  return first;
}

TEST(BenchScripts, EveryProgramParsesWithoutDiagnostics)
{
  fs::path root = repositoryDir("bench/scripts");
  ASSERT_FALSE(root.empty()) << "bench/scripts not found above " << testsFolder();
  std::vector<fs::path> files = scriptsIn(root / "bench/scripts");
  ASSERT_GE(files.size(), 12u);
  for (const fs::path &f : files)
  {
    SCOPED_TRACE(f.filename().string());
    ParseOutcome r = parseFile(f);
    EXPECT_TRUE(r.parsed) << r.error;
    EXPECT_TRUE(r.diagnostics.empty()) << "first diagnostic id " << r.diagnostics.front();
  }
}

TEST(ScriptSuite, EveryScriptParsesOrFailsWithItsExpectedSyntaxError)
{
  fs::path root = repositoryDir("tests/scripts");
  ASSERT_FALSE(root.empty()) << "tests/scripts not found above " << testsFolder();
  std::vector<fs::path> files = scriptsIn(root / "tests/scripts");
  ASSERT_FALSE(files.empty());
  int syntaxErrors = 0;
  for (const fs::path &f : files)
  {
    SCOPED_TRACE(f.filename().string());
    fs::path expected = f;
    expected.replace_extension(".out");
    ASSERT_TRUE(fs::exists(expected)) << "no expected output beside the script";
    std::string compileError = expectedCompileError(f);
    ParseOutcome r = parseFile(f);
    if (compileError.empty())
    {
      EXPECT_TRUE(r.parsed) << r.error;
      EXPECT_TRUE(r.diagnostics.empty()) << "first diagnostic id " << r.diagnostics.front();
    }
    else if (!r.parsed)
    {
      // Errors found after parsing (by the code generator) are checked when
      // the suite runs; here only those the parser reports.
      EXPECT_EQ(r.error, compileError);
      syntaxErrors++;
    }
  }
  EXPECT_GT(syntaxErrors, 0) << "the suite has no script that checks a syntax error";
}
} // namespace
