// Hoisted closures behave as the closures they replace: each program
// returns the same value compiled with the pass and without it.
#include "closureHoisting.h"

#include "compiler.h"
#include <vm_state_fixture.h>
#include "vmcompilerhost.h"

#include <sqclosure.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqvm.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace
{

class HoistedProgramsTest : public RootVMTest
{
protected:
  // What the script returns, as text, or "error: <message>".
  std::string run(const char *src, SQUnsignedInteger options)
  {
    ss->_compilation_options = options;
    SQCompilation::VMCompilerHost host(ss, vm, &vm->_last_error);
    SQObjectPtr proto;
    if (!SQCompilation::compile(&host, vm, src, strlen(src), nullptr, "test.nut", proto, true))
      return "error: " + std::string(_stringval(vm->_last_error));
    SQObjectPtr closure(SQClosure::Create(ss, _funcproto(proto)));
    SQInteger top = vm->_top;
    vm->Push(closure);
    vm->Push(vm->_root_table);
    SQObjectPtr result, text;
    bool ok = vm->Call(closure, 1, vm->_top - 1, result, SQFalse);
    while (vm->_top > top)
      vm->Pop();
    if (!ok)
      return "error: " + std::string(sq_type(vm->_last_error) == OT_STRING ? _stringval(vm->_last_error) : "?");
    return vm->ToString(result, text) ? _stringval(text) : "?";
  }

};

TEST_F(HoistedProgramsTest, ProgramsComputeTheSameWithTheClosuresMoved)
{
  const struct
  {
    const char *src;
    const char *expected;
  } cases[] = {
    {"function f(n) { local g = @(v) v * 2\n return g(n) + 1 }\nreturn f(20)", "41"},
    {"function f() { local s = 0\n for (local i = 0; i < 3; i++) s += (@(v) v + 1)(i)\n return s }\nreturn f()", "6"},
    {"function a() { local k = 3\n local b = function() { return @(v) v + k }\n return b()(4) }\nreturn a()", "7"},
    {"function f() { local g = function(n) { return n < 2 ? n : n * 10 }\n return g(5) }\nreturn f()", "50"},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(run(c.src, 0), c.expected) << c.src;
    EXPECT_EQ(run(c.src, SQCompilation::CO_CLOSURE_HOISTING_OPT), c.expected) << c.src;
  }
}

// A moved closure is made once per run of the scope it moved to, so two
// calls of the function that held it return the same closure.
TEST_F(HoistedProgramsTest, AMovedClosureIsMadeOnce)
{
  const char *src = "function f() { return @() 1 }\nreturn f() == f()";
  EXPECT_EQ(run(src, 0), "false");
  EXPECT_EQ(run(src, SQCompilation::CO_CLOSURE_HOISTING_OPT), "true");
}

} // namespace
