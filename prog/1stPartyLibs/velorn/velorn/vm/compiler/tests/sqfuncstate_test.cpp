/*
 * Drives the bytecode emitter by hand, with no parser in between, and checks what it leaves
 * behind. Most tests build an SQFuncState on the shared state and context of the fixture, append
 * instructions, then either read the state's own counters or turn it into a prototype and compare
 * its printed listing. Nested functions are modelled with PushChildState, which gives the child a
 * parent to search for captured variables. The order of appends matters throughout, since an
 * instruction may be folded into the one before it.
 */
#include "compilationcontext.h"
#include "proto_listing.h"
#include "sqfuncstate.h"
#include "test_host.h"
#include "vm_state_fixture.h"

#include <sqtable.h>

#include <functional>

using namespace SQCompilation;

namespace
{

class FuncStateTest : public VMStateTest
{
protected:
  TestHost host;
  Arena arena{host.allocator(), "Codegen"};
  SQCompilationContext ctx{&host, &arena, "test.nut", nullptr, 0, nullptr, true};

  SQObjectPtr str(const char *s) { return SQObjectPtr::FromString(ss, s); }

  // The listing of the instructions a state holds once `emit` has run.
  std::string listing(SQFuncState &fs)
  {
    // The object pointer owns the finished prototype while its text is made, so the listing must
    // be built before this goes out of scope.
    SQObjectPtr proto(fs.BuildProto());
    return proto_listing(_funcproto(proto));
  }
};

// One append sequence and the exact listing it must leave. An empty `expected` means that no
// instruction survives.
struct MergeCase
{
  const char *name;
  std::function<void(SQFuncState &)> emit;
  const char *expected;
};

// Slot 0 is a named local `x`, the instructions use temporaries above it.
TEST_F(FuncStateTest, AppendMergesThePairedAndLiteralForms)
{
  const MergeCase cases[] = {
    {"two literal loads pair",
      [](SQFuncState &fs) {
        fs.AddInstruction(OP_LOAD, 1, fs.GetConstant(fs.CreateString("a")));
        fs.AddInstruction(OP_LOAD, 2, fs.GetConstant(fs.CreateString("b")));
      },
      "   0 OP_LOAD2 A=1 B=\"a\" C=2 D=\"b\"\n"},
    {"arithmetic into a temporary then a move into a local writes the local",
      [](SQFuncState &fs) {
        // The add is retargeted from temporary 1 to slot 0. The second move stays, because slot 0
        // is the named local: sending the add on to slot 3 would leave `x` without its value.
        fs.AddInstruction(OP_ADD, 1, 2, 3);
        fs.AddInstruction(OP_MOVE, 0, 1);
        fs.AddInstruction(OP_MOVE, 3, 0);
      },
      "   0 OP_ADD A=0 B=2 C=3\n"
      "   1 OP_MOVE A=3 B=0\n"},
    {"two moves pair",
      [](SQFuncState &fs) {
        fs.AddInstruction(OP_MOVE, 1, 0);
        fs.AddInstruction(OP_MOVE, 2, 0);
      },
      "   0 OP_MOVE2 A=1 B=0 C=2 D=0\n"},
    {"a self move disappears", [](SQFuncState &fs) { fs.AddInstruction(OP_MOVE, 1, 1); }, ""},
    {"a literal key turns a get into its literal form",
      [](SQFuncState &fs) {
        fs.AddInstruction(OP_LOAD, 1, fs.GetConstant(fs.CreateString("k")));
        fs.AddInstruction(OP_GET, 2, 1, 0, 1);
      },
      "   0 OP_GETK A=2 B=\"k\" C=0 D=1\n"},
    {"an integer key turns a set into its integer form and drops the result",
      [](SQFuncState &fs) {
        // The result slot 2 becomes 255 (0xFF), the slot number that is reserved and so can stand
        // for "no result".
        fs.AddInstruction(OP_LOADINT, 1, 7);
        fs.AddInstruction(OP_SET, 2, 1, 0, 2);
      },
      "   0 OP_SETI A=255 B=7 C=0 D=2\n"},
    {"an integer key of a new slot becomes a literal",
      [](SQFuncState &fs) {
        fs.AddInstruction(OP_LOADINT, 1, 7);
        fs.AddInstruction(OP_NEWSLOT, 3, 1, 0, 2);
      },
      "   0 OP_NEWSLOTK A=3 B=7 C=0 D=2\n"},
    {"adding an integer constant",
      [](SQFuncState &fs) {
        fs.AddInstruction(OP_LOADINT, 1, 5);
        fs.AddInstruction(OP_ADD, 2, 1, 0);
      },
      "   0 OP_ADDI A=2 B=5 C=0 D=0\n"},
    {"a comparison tested by the next jump becomes one compare-and-jump",
      [](SQFuncState &fs) {
        // Jump offsets count from the instruction after the jump. The merged jump sits at 0, so +3
        // lands on 0 + 1 + 3 = 4.
        fs.AddInstruction(OP_CMP, 1, 2, 0, SQ_CMP_LESS);
        fs.AddInstruction(OP_JZ, 1, 3, 0);
      },
      "   0 OP_JCMP A=2 B=+3 (->4) C=0 D=1\n"},
    {"equality with null tested by a jump becomes a literal compare-and-jump",
      [](SQFuncState &fs) {
        fs.AddInstruction(OP_LOADNULLS, 1, 1);
        fs.AddInstruction(OP_EQ, 1, 1, 0, 0);
        fs.AddInstruction(OP_JZ, 1, 2, 0);
      },
      "   0 OP_JCMPK A=null B=+2 (->3) C=0 D=2\n"},
    {"equality with 1 stays a comparison and a jump",
      [](SQFuncState &fs) {
        // The load is still folded into the comparison, so three appends give two instructions,
        // but the comparison and the jump stay apart, unlike the null case above.
        fs.AddInstruction(OP_LOADINT, 1, 1);
        fs.AddInstruction(OP_EQ, 1, 1, 0, 0);
        fs.AddInstruction(OP_JZ, 1, 2, 0);
      },
      "   0 OP_EQ A=1 B=0 C=0 D=1\n"
      "   1 OP_JZ A=1 B=+2 (->4) C=0\n"},
    {"consecutive null loads grow one run",
      [](SQFuncState &fs) {
        // B is the length of the run: slot 1 for one null, then slot 2 for one more, gives A=1
        // B=2.
        fs.AddInstruction(OP_LOADNULLS, 1, 1);
        fs.AddInstruction(OP_LOADNULLS, 2, 1);
      },
      "   0 OP_LOADNULLS A=1 B=2\n"},
    {"a constant appended to an array",
      [](SQFuncState &fs) {
        // 0x3FC00000 is the bit pattern of 1.5f, printed in decimal as 1069547520. The raw bits
        // move into the append unchanged.
        fs.AddInstruction(OP_LOADFLOAT, 1, 0x3FC00000);
        fs.AddInstruction(OP_APPENDARRAY, 0, 1, 0);
      },
      "   0 OP_APPENDARRAY A=0 B=1069547520 C=3\n"},
    {"a literal load before a move into another slot",
      [](SQFuncState &fs) {
        fs.AddInstruction(OP_LOAD, 0, fs.GetConstant(fs.CreateString("v")));
        fs.AddInstruction(OP_MOVE, 2, 3);
      },
      "   0 OP_LOAD_MOVE A=0 B=\"v\" C=2 D=3\n"},
  };
  for (const MergeCase &c : cases)
  {
    // A new state for each case, so that neither its last instruction nor its literals can affect
    // the next listing.
    SQFuncState fs(ss, nullptr, ctx);
    LocalBindingInfo info;
    fs.PushLocalVariable(str("x"), info);
    // With `x` in slot 0 these three take slots 1 to 3, the highest slot that the cases name.
    fs.AllocStackPos();
    fs.AllocStackPos();
    fs.AllocStackPos();
    c.emit(fs);
    EXPECT_EQ(listing(fs), c.expected) << c.name;
  }
}

// The same load and add that become one OP_ADDI in the table above stay two instructions once the
// 0x200 bit is set. The bit goes in before the first append.
TEST_F(FuncStateTest, DisabledOptimizerMergesNothing)
{
  SQFuncState fs(ss, nullptr, ctx);
  fs._langFlags |= 0x200;
  fs.AddInstruction(OP_LOADINT, 1, 5);
  fs.AddInstruction(OP_ADD, 2, 1, 0);
  EXPECT_EQ(listing(fs), "   0 OP_LOADINT A=1 B=5\n   1 OP_ADD A=2 B=1 C=0\n");
}

// A return that follows a call rewrites the call's opcode in place when the state has a parent.
// The return itself is kept, so the child still holds three instructions. The root has no parent
// and keeps its plain OP_CALL.
TEST_F(FuncStateTest, ReturnAfterCallIsATailCallOnlyInNestedFunctions)
{
  SQFuncState root(ss, nullptr, ctx);
  SQFuncState *child = root.PushChildState(ss);
  for (SQFuncState *fs : {&root, child})
  {
    // Marks the returned expression as starting at instruction 0, ahead of the call at index 1.
    fs->_returnExprPos = 0;
    fs->AddInstruction(OP_LOADROOT, 1);
    fs->AddInstruction(OP_CALL, 1, 1, 2, 1);
    fs->AddInstruction(OP_RETURN, 1, 1);
  }
  EXPECT_EQ(root.GetInstruction(1).op, OP_CALL);
  EXPECT_EQ(child->GetInstruction(1).op, OP_TAILCALL);
  EXPECT_EQ(child->GetInstructionCount(), 3);
}

TEST_F(FuncStateTest, TheSlotLimitIs255)
{
  SQFuncState fs(ss, nullptr, ctx);
  // Takes slots 0 to 254. The next one would be 255, which is 0xFF and cannot be encoded.
  for (int i = 0; i < 255; i++)
    fs.AllocStackPos();
  EXPECT_THROW(fs.AllocStackPos(), CompilerError);
  EXPECT_EQ(host.lastError, "ERROR: too many function stack slots: bytecode supports at most 255 slots per function; "
                            "slot 255 cannot be encoded because 0xFF is reserved");
  // The message still names slot 255, so the allocation that threw before it took no slot.
  EXPECT_THROW(fs.PushLocalVariable(str("late"), LocalBindingInfo()), CompilerError);
  EXPECT_EQ(host.lastError, "ERROR: too many function stack slots: cannot allocate local 'late' at slot 255; bytecode "
                            "supports at most 255 slots per function");
}

// An assignable local must be shared with the closures that use it, while one that cannot change
// may simply be copied. Only the shared kind counts as captured in the function that owns it.
TEST_F(FuncStateTest, AssignableLocalsAreCapturedByReferenceOthersByValue)
{
  SQFuncState root(ss, nullptr, ctx);
  LocalBindingInfo byRef;
  byRef.flags = LBI_ASSIGNABLE;
  LocalBindingInfo byValue;
  byValue.initializer = reinterpret_cast<const Expr *>(&byValue); // any initializer node
  SQInteger refSlot = root.PushLocalVariable(str("a"), byRef);
  root.PushLocalVariable(str("b"), byValue);
  SQFuncState *child = root.PushChildState(ss);
  SQFuncState *grandchild = child->PushChildState(ss);

  EXPECT_EQ(child->GetOuterVariable(str("b")), 0);
  EXPECT_EQ(child->_outerVars[0]._type, otCOPY);
  EXPECT_EQ(root._capturedCount, 0);
  // The search climbs from the grandchild through the child to the root. The child gains an entry
  // of its own on the way, number 1 after `b`, which refers to the root's slot, and the grandchild
  // refers to the child's entry.
  EXPECT_EQ(grandchild->GetOuterVariable(str("a")), 0);
  EXPECT_EQ(grandchild->_outerVars[0]._type, otOUTER);
  EXPECT_EQ(child->_outerVars[1]._type, otLOCAL);
  EXPECT_EQ(child->_outerVars[1]._src, refSlot);
  EXPECT_EQ(root._capturedCount, 1);
  EXPECT_EQ(root.CountCapturedLocals(0), 1);
  EXPECT_EQ(child->GetOuterVariable(str("missing")), -1);

  // Dropping the stack to 0 ends both locals: the captured count falls back to 0, while their
  // ranges are kept for debug information.
  root.SetStackSize(0);
  EXPECT_EQ(root._capturedCount, 0);
  EXPECT_EQ(root._debugLocalRanges.size(), 2u);
}

// Literals are numbered in order of first use, and a repeated value gets its old index back.
// Integer 1 and float 1.0 have separate entries although they are numerically equal.
TEST_F(FuncStateTest, LiteralsKeepTheirIndexAndByteLimitedLookupsFail)
{
  SQFuncState fs(ss, nullptr, ctx);
  EXPECT_EQ(fs.GetConstant(fs.CreateString("s")), 0);
  EXPECT_EQ(fs.GetIntegerConstant(1), 1);
  EXPECT_EQ(fs.GetFloatConstant(1.0f), 2);
  EXPECT_EQ(fs.GetConstant(SQObjectPtr()), 3);
  EXPECT_EQ(fs.GetConstant(fs.CreateString("s")), 0);
  EXPECT_EQ(fs.GetConstant(SQObjectPtr()), 3);
  // The value 9 is new and would need index 4, past the limit of 2, so the lookup fails. The count
  // of 4 below shows that it was not stored either.
  EXPECT_EQ(fs.GetConstant(SQObjectPtr(SQInteger(9)), 2), -1);
  EXPECT_EQ(fs.GetConstant(fs.CreateString("s"), 2), 0);

  SQObjectPtr proto(fs.BuildProto());
  const SQFunctionProto *f = _funcproto(proto);
  ASSERT_EQ(f->_nliterals, 4);
  EXPECT_STREQ(_stringval(f->_literals[0]), "s");
  EXPECT_EQ(sq_type(f->_literals[2]), OT_FLOAT);
  EXPECT_EQ(sq_type(f->_literals[3]), OT_NULL);
}

TEST_F(FuncStateTest, LineEntriesAreCompactOnlyForSmallFunctions)
{
  // The limits on both sides: a line step of 127 is compact and 128 is not, and 257 entries are
  // too many even when the steps are small.
  struct Case
  {
    int lines, step;
    bool compact;
  } cases[] = {{3, 1, true}, {2, 127, true}, {2, 128, false}, {257, 0, false}};
  for (const Case &c : cases)
  {
    SQFuncState fs(ss, nullptr, ctx);
    for (int i = 0; i < c.lines; i++)
    {
      fs.AddLineInfo(c.step ? 10 + i * c.step : 10 + (i & 1), true);
      fs.AddInstruction(OP_LOADNULLS, 0, 1);
      // Keeps the next load from being merged into this one, so that every line entry has its own
      // instruction.
      fs._mergeAllowed = false;
    }
    SQObjectPtr proto(fs.BuildProto());
    SQFunctionProto *f = _funcproto(proto);
    EXPECT_EQ(f->_lineinfos->IsCompact(), c.compact) << c.lines << "/" << c.step;
    EXPECT_EQ(f->_lineinfos->BaseLine(), 10);
    // The second instruction belongs to the second line added: 10 + 127 = 137 for a step of 127,
    // or 11 for the alternating case.
    EXPECT_EQ(f->GetLine(f->Instructions() + 1), c.step ? 10 + c.step : 11);
  }
}

} // namespace
