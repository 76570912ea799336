// Value operations and member access whose metamethods are script
// functions, run by the interpreter.
#include "interpreter_fixture.h"

#include <sqclass.h>
#include <sqvalueops.h>

namespace
{
class ScriptMetamethodTest : public InterpreterTest
{
protected:
  void SetUp() override { vm->_stack.resize(700); }
  // Each pair is a metamethod's name and its body as assembler text. Register 0 of a body is the
  // instance and the arguments follow from register 1.
  SQObjectPtr instance_with(std::initializer_list<std::pair<const char *, const char *>> methods)
  {
    SQClass *cls = SQClass::Create(vm, nullptr);
    // Holds a reference to the class while its slots are filled and until the instance has been
    // made.
    SQObjectPtr hold(cls);
    for (auto &m : methods)
      EXPECT_TRUE(cls->NewSlot(ss, str(m.first), closure(m.second), false));
    return SQObjectPtr(cls->CreateInstance(vm));
  }
  std::string text(const SQObjectPtr &o) { return sq_type(o) == OT_STRING ? _stringval(o) : "<not a string>"; }
};
} // namespace

// Throwing null from _get means "no such key" and ends in the ordinary missing-index error. Any
// other thrown value is a real failure, reported even under SQ_LOOKUP_NO_ERROR with the
// metamethod's name in front.
TEST_F(ScriptMetamethodTest, GetFallbackDeclinesByThrowingNull)
{
  SQObjectPtr quiet = instance_with({{"_get", ".params 2\nLOADNULLS A=2 B=1\nTHROW A=2\n"}});
  SQObjectPtr out;
  EXPECT_EQ(vm->GetImpl(quiet, str("x"), out, 0), SQ_LOOKUP_MISSING);
  EXPECT_EQ(error(), "the index 'x' (type='string') does not exist");
  SQObjectPtr loud = instance_with({{"_get", ".literal \"boom\"\n.params 2\nLOAD A=2 B=0\nTHROW A=2\n"}});
  EXPECT_EQ(vm->GetImpl(loud, str("x"), out, SQ_LOOKUP_NO_ERROR), SQ_LOOKUP_FAILED);
  EXPECT_EQ(error(), "Error in '_get' metamethod: boom");
  // Both throws must have unwound completely; a leftover depth or frame would count against later
  // calls.
  EXPECT_EQ(vm->_metamethod_call_depth, 0);
  EXPECT_EQ(vm->_frame_count, 0);
}

TEST_F(ScriptMetamethodTest, OperatorsOfTheInterpreterReachInstanceMetamethods)
{
  // The right operand arrives in register 1, so 41 + 1 gives 42.
  SQObjectPtr inst = instance_with({
    {"_add", ".params 2\nADDI A=2 B=1 C=1 D=0\nRETURN A=1 B=2\n"}, // other + 1
    {"_tostring", ".literal \"S\"\nLOAD A=1 B=0\nRETURN A=1 B=1\n"},
  });
  SQObjectPtr res;
  // ADD takes its left operand from C.
  ASSERT_TRUE(call(closure(".params 3\nADD A=3 B=2 C=1\nRETURN A=1 B=3\n"), {inst, SQObjectPtr(SQInteger(41))}, res))
    << error();
  EXPECT_EQ(sq_type(res), OT_INTEGER);
  EXPECT_EQ(_integer(res), 42);
  // Concatenation converts the instance through _tostring, giving "S" before the "!" is added.
  ASSERT_TRUE(vm->ConcatStrings(inst, str("!"), res)) << error();
  EXPECT_EQ(text(res), "S!");
}
