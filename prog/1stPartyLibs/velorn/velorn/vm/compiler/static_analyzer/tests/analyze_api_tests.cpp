// The script API's analysis of a kept tree, end to end on an opened VM: the
// warnings reach the shared state's diagnostic callback, suppression
// comments kept with the tree silence theirs, and the bindings are names
// the script sees.
#include "compiler.h"

#include <sqstate.h>
#include <sqvm.h>
#include <velorn.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

using namespace SQCompilation;

namespace
{

std::vector<std::string> received;

void collect(HSQUIRRELVM, const SQCompilerMessage *m)
{
  received.push_back(std::to_string(m->intId) + " " + std::to_string(m->line) + ":" + std::to_string(m->column));
}

std::vector<std::string> analyzeThroughApi(const char *src, bool withBindings)
{
  received.clear();
  HSQUIRRELVM v = sq_open(1024);
  v->_sharedstate->_compiler_diag_cb = collect;
  HSQOBJECT bindings;
  sq_newtable(v);
  sq_pushstring(v, "lib", -1);
  sq_pushinteger(v, 1);
  sq_newslot(v, -3, SQFalse);
  sq_getstackobj(v, -1, &bindings);
  SqAstHolder *tree = sq_parsetoast(v, src, SQInteger(strlen(src)), "api.nut", SQTrue, SQFalse);
  EXPECT_NE(tree, nullptr);
  sq_analyzeast(v, tree, withBindings ? &bindings : nullptr, src, SQInteger(strlen(src)));
  sq_releaseast(v, tree);
  sq_pop(v, 1);
  sq_close(v);
  return received;
}

TEST(AnalyzeApi, ReportsThroughTheDiagnosticCallback)
{
  const char *src = "return function() {\n"
                    "  local x = 1\n"
                    "  local y = 2 // -declared-never-used\n"
                    "  local lib = 3\n"
                    "  return lib\n"
                    "}";
  EXPECT_EQ(analyzeThroughApi(src, false), (std::vector<std::string>{"228 2:8"}));
  EXPECT_EQ(analyzeThroughApi(src, true), (std::vector<std::string>{"228 2:8", "227 4:2"}));
}

} // namespace
