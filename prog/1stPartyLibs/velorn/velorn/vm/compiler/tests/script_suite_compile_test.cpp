// The script suite's compile errors: every script under
// tests/scripts/compile_errors fails to compile with exactly the message and
// position its expected output names, whichever stage finds it.
#include "codegen_fixture.h"
#include "repo_files.h"

#include <sqnativeclosure.h>
#include <sqtable.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// Compiles the .nut scripts of one folder and compares the first error recorded for a script with
// the first line of the .out file beside it. Nothing is run: the test first fills the bindings
// with print and println, both backed by a native that does nothing, so that scripts can name
// them. Then it hands the sorted scripts one by one to compileError.
SQInteger suite_native(HSQUIRRELVM) { return 0; }

class ScriptSuiteCompile : public CodegenTest
{
protected:
  // The first error as the suite's host prints it.
  std::string compileError(const fs::path &script)
  {
    std::string src = fileText(script);
    std::string name = script.filename().string();
    // The host is shared by all scripts, so a message left from the previous one would be taken
    // for this one's error.
    host.messages.clear();
    SQObjectPtr out;
    if (SQCompilation::compile(&host, vm, src.data(), src.size(), &bindings, name.c_str(), out, true))
      return "compiled";
    // Messages of another severity may come first and are passed over.
    for (const SQCompilation::RecordedMessage &m : host.messages)
      if (m.severity == 2)
        return suiteCompileError(name, m.message, m.line, m.column);
    return "no message";
  }
};

TEST_F(ScriptSuiteCompile, EveryCompileErrorScriptFailsWithItsExpectedMessage)
{
  SQTable *t = SQTable::Create(ss, 0);
  bindings = SQObjectPtr(t);
  for (const char *name : {"print", "println"})
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, suite_native, 0);
    nc->_name = str(name);
    t->NewSlot(str(name), SQObjectPtr(nc));
  }
  fs::path dir = repoFolder("tests/scripts/compile_errors");
  ASSERT_FALSE(dir.empty()) << "tests/scripts/compile_errors not found above " << testsFolder();
  std::vector<fs::path> scripts;
  for (const fs::directory_entry &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".nut")
      scripts.push_back(e.path());
  // Directory iteration has no set order; sorting keeps failures in the same order between runs.
  std::sort(scripts.begin(), scripts.end());
  ASSERT_FALSE(scripts.empty());
  for (const fs::path &script : scripts)
  {
    fs::path expected = script;
    expected.replace_extension(".out");
    std::ifstream in(expected);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(compileError(script), first) << script.filename();
  }
}

} // namespace
