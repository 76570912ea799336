// The optimizer's rewrites as listings before and after, on hand-built
// function states: instructions go straight into the buffer (no merges),
// slots are temporaries unless a case declares parameters or debug ranges.
#include "compilationcontext.h"
#include "optimizer.h"
#include "proto_listing.h"
#include "sqfuncstate.h"
#include "test_host.h"
#include "vm_state_fixture.h"

#include <sqvm.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

using namespace SQCompilation;

namespace
{

// Runs the optimizer alone, without parser or code generator. A case is a function that fills an
// SQFuncState; optimized() applies the rewrites and returns the listing, which is compared either
// with a written text or with the listing of the same build left unoptimized.
class OptimizerTest : public VMStateTest
{
protected:
  // Folding computes on the state's root VM, as a compiling state has one.
  OptimizerTest() { ss->_root_vm = SQObjectPtr(sq_vm_new<SQVM>(ss->_alloc_ctx, ss)); }
  // Drops the VM before the base class destructor runs, since the VM was created on the shared
  // state that the base provides.
  ~OptimizerTest() override { ss->_root_vm.Null(); }

  // Declaration order matters here: the arena takes its allocator from the host, and the context
  // takes the addresses of both, so host comes first and is destroyed last.
  TestHost host;
  Arena arena{host.allocator(), "Codegen"};
  SQCompilationContext ctx{&host, &arena, "test.nut", nullptr, 0, nullptr, true};

  SQObjectPtr str(const char *s) { return SQObjectPtr::FromString(ss, s); }

  std::string listing(SQFuncState &fs)
  {
    SQObjectPtr proto(fs.BuildProto());
    return proto_listing(_funcproto(proto));
  }

  // The optimizer rewrites the buffer in place, so the function state is used up by one run.
  // Callers that also need the listing before optimization call build again on a second state, and
  // build must therefore give the same code each time.
  std::string optimized(const std::function<void(SQFuncState &)> &build)
  {
    SQFuncState fs(ss, nullptr, ctx);
    build(fs);
    SQOptimizer(fs).optimize();
    return listing(fs);
  }
};

// Appends, so a case can be put together from several calls. Jump offsets count from the
// instruction after the jump, and whoever writes the case works them out: a jump at 1 with offset
// 1 lands on 3.
void put(SQFuncState &fs, std::initializer_list<SQInstruction> code)
{
  for (const SQInstruction &i : code)
    fs._instructionBuffer.push_back(i);
}

// The float goes into the B field through setFloatB, where an integer load gets its value straight
// from the constructor.
SQInstruction loadFloat(uint8_t slot, float f)
{
  SQInstruction i(OP_LOADFLOAT, slot);
  i.setFloatB(f);
  return i;
}

// An instruction that none of the rewrites tested here removes, used to give jumps something to
// pass over.
SQInstruction fillerAt(uint8_t slot) { return SQInstruction(OP_LOADBOOL, slot, 1); }
const SQInstruction kReturn(OP_RETURN, 255, 0);

struct ArithCase
{
  const char *name;
  SQInstruction left, right; // loads into slots 1 and 2
  // The right operand's slot comes before the left one's: {OP_SUB, 3, 2, 1} is slot 1 minus slot
  // 2, so loads of 1 and 2 give -1, and {OP_SUB, 3, 1, 2} gives 1.
  SQInstruction op;          // into slot 3
  const char *folded;        // the load that replaces all three; null: nothing changes
};

TEST_F(OptimizerTest, ConstantArithmeticFoldsAsTheInterpreterComputesIt)
{
  const SQInstruction i1(OP_LOADINT, 1, 1), i2(OP_LOADINT, 2, 2);
  // A result that OP_LOADINT's 32-bit field cannot hold becomes a literal: 0x10000 * 0x10000 is
  // 4294967296 and turns into OP_LOAD. Divisors 0 and -1 are left to run time; the first has no
  // quotient, and the smallest 64-bit integer divided by -1 has none that fits. A negative shift
  // count reverses the direction, so -8 shifted left by -1 is -4.
  const ArithCase cases[] = {
    {"add", i1, i2, {OP_ADD, 3, 2, 1}, "OP_LOADINT A=3 B=3"},
    {"subtract", i1, i2, {OP_SUB, 3, 2, 1}, "OP_LOADINT A=3 B=-1"},
    {"operands in the other order", i1, i2, {OP_SUB, 3, 1, 2}, "OP_LOADINT A=3 B=1"},
    {"a product beyond 32 bits becomes a literal", {OP_LOADINT, 1, 0x10000}, {OP_LOADINT, 2, 0x10000},
      {OP_MUL, 3, 2, 1}, "OP_LOAD A=3 B=4294967296"},
    {"division truncates", {OP_LOADINT, 1, 7}, {OP_LOADINT, 2, -2}, {OP_DIV, 3, 2, 1}, "OP_LOADINT A=3 B=-3"},
    {"a remainder has the dividend's sign", {OP_LOADINT, 1, -7}, i2, {OP_MOD, 3, 2, 1}, "OP_LOADINT A=3 B=-1"},
    {"division by zero stays", i1, {OP_LOADINT, 2, 0}, {OP_DIV, 3, 2, 1}, nullptr},
    {"division by -1 stays", i1, {OP_LOADINT, 2, -1}, {OP_DIV, 3, 2, 1}, nullptr},
    {"modulo by zero stays", i1, {OP_LOADINT, 2, 0}, {OP_MOD, 3, 2, 1}, nullptr},
    {"modulo by -1 stays", i1, {OP_LOADINT, 2, -1}, {OP_MOD, 3, 2, 1}, nullptr},
    {"and", {OP_LOADINT, 1, 12}, {OP_LOADINT, 2, 10}, {OP_BITW, 3, 2, 1, SQ_BW_AND}, "OP_LOADINT A=3 B=8"},
    {"or", {OP_LOADINT, 1, 12}, {OP_LOADINT, 2, 10}, {OP_BITW, 3, 2, 1, SQ_BW_OR}, "OP_LOADINT A=3 B=14"},
    {"xor", {OP_LOADINT, 1, 12}, {OP_LOADINT, 2, 10}, {OP_BITW, 3, 2, 1, SQ_BW_XOR}, "OP_LOADINT A=3 B=6"},
    {"shift left past 32 bits", i1, {OP_LOADINT, 2, 40}, {OP_BITW, 3, 2, 1, SQ_BW_SHIFTL},
      "OP_LOAD A=3 B=1099511627776"},
    {"shift left by 64 or more", i1, {OP_LOADINT, 2, 64}, {OP_BITW, 3, 2, 1, SQ_BW_SHIFTL}, "OP_LOADINT A=3 B=0"},
    {"shift left by a negative count shifts right", {OP_LOADINT, 1, -8}, {OP_LOADINT, 2, -1},
      {OP_BITW, 3, 2, 1, SQ_BW_SHIFTL}, "OP_LOADINT A=3 B=-4"},
    {"shift right stays", i1, i2, {OP_BITW, 3, 2, 1, SQ_BW_SHIFTR}, nullptr},
    {"unsigned shift right stays", i1, i2, {OP_BITW, 3, 2, 1, SQ_BW_USHIFTR}, nullptr},
    {"integer and float", {OP_LOADINT, 1, 3}, loadFloat(2, 0.5f), {OP_SUB, 3, 2, 1}, "OP_LOADFLOAT A=3 B=2.5"},
    // 16777217 has no 32-bit float: as floats the sum would be 16777216, and
    // at run time it is 16777218
    {"an integer without a float stays beside a float", {OP_LOADINT, 1, 16777217}, loadFloat(2, 0.5f),
      {OP_ADD, 3, 2, 1}, nullptr},
    {"an integer beyond 2^24 that a float holds folds", {OP_LOADINT, 1, 1 << 30}, loadFloat(2, 0.5f),
      {OP_MUL, 3, 2, 1}, "OP_LOADFLOAT A=3 B=536870912"},
    {"float product", loadFloat(1, 1.5f), i2, {OP_MUL, 3, 2, 1}, "OP_LOADFLOAT A=3 B=3"},
    {"float division by zero stays", loadFloat(1, 1.0f), loadFloat(2, 0.0f), {OP_DIV, 3, 2, 1}, nullptr},
    {"float modulo stays", loadFloat(1, 5.5f), i2, {OP_MOD, 3, 2, 1}, nullptr},
    {"bitwise on a float stays", loadFloat(1, 1.0f), i2, {OP_BITW, 3, 2, 1, SQ_BW_AND}, nullptr},
    {"loads into one slot stay", i1, {OP_LOADINT, 1, 2}, {OP_ADD, 3, 1, 1}, nullptr},
  };
  for (const ArithCase &c : cases)
  {
    auto build = [&](SQFuncState &fs) { put(fs, {c.left, c.right, c.op, kReturn}); };
    SQFuncState before(ss, nullptr, ctx);
    build(before);
    // A folded case leaves two instructions, the single load and the return. For a null text the
    // expected listing comes from the untouched build, so such a case fails on any change and not
    // just on a wrong fold.
    std::string expected =
      c.folded ? std::string("   0 ") + c.folded + "\n   1 OP_RETURN A=255 B=0\n" : listing(before);
    EXPECT_EQ(optimized(build), expected) << c.name;
  }
}

TEST_F(OptimizerTest, AddingAConstantToALoadFolds)
{
  // 0x7FFFFFFF + 1 is 2147483648, one more than a signed 32-bit field holds, so the sum is loaded
  // as a literal.
  EXPECT_EQ(optimized([](SQFuncState &fs) { put(fs, {{OP_LOADINT, 1, 0x7FFFFFFF}, {OP_ADDI, 2, 1, 1}, kReturn}); }),
    "   0 OP_LOAD A=2 B=2147483648\n"
    "   1 OP_RETURN A=255 B=0\n");
  // a subtraction carries the negated constant
  EXPECT_EQ(optimized([](SQFuncState &fs) { put(fs, {loadFloat(1, 0.5f), {OP_ADDI, 2, -16777216, 1, 1}, kReturn}); }),
    "   0 OP_LOADFLOAT A=2 B=-16777216\n"
    "   1 OP_RETURN A=255 B=0\n");
  // 16777217 has no float: the sum would depend on when it is converted
  auto noFloat = [](SQFuncState &fs) { put(fs, {loadFloat(1, 0.75f), {OP_ADDI, 2, 16777217, 1}, kReturn}); };
  // Added in double, the sum is 16777217.75 and rounds to the float 16777218; with the integer
  // converted first it is 16777216.75 and rounds to 16777216. The code must therefore come out
  // unchanged.
  SQFuncState before(ss, nullptr, ctx);
  noFloat(before);
  EXPECT_EQ(optimized(noFloat), listing(before));
}

struct PlacementCase
{
  const char *name;
  std::function<void(SQFuncState &)> declare; // parameters and debug ranges
  const char *expected;
};

// load 5 into slot 1; load 3 into slot 2; slot 3 = slot 1 + slot 2
TEST_F(OptimizerTest, LoadsIntoLiveSlotsStay)
{
  // Takes the slot first, whereas the record stores name, start, end and then slot. Start and end
  // are instruction indexes before optimization.
  auto range = [](SQFuncState &fs, SQInt32 slot, SQInt32 start, SQInt32 end) {
    fs._debugLocalRanges.push_back({SQObjectPtr::FromString(fs.GetSharedState(), "v"), start, end, slot});
  };
  // The addition folds to 8 in each of these cases; what differs is which of the two loads
  // survive. A load may go only if its slot is a temporary at that point, because a parameter or
  // live local must still hold its value afterwards. In the last case the range is for slot 6,
  // which the code does not touch: its start at the addition is enough to keep both loads.
  const PlacementCase cases[] = {
    {"temporaries vanish", [](SQFuncState &) {},
      "   0 OP_LOADINT A=3 B=8\n"
      "   1 OP_RETURN A=255 B=0\n"},
    {"a parameter keeps its store",
      [](SQFuncState &fs) {
        // Parameters take slots from 0 in the order they are pushed: "this" gets slot 0 and "x"
        // slot 1. The load of 5 into slot 1 stays, while slot 2 is still a temporary and loses its
        // load.
        fs.PushParameter(SQObjectPtr::FromString(fs.GetSharedState(), "this"), -1);
        fs.PushParameter(SQObjectPtr::FromString(fs.GetSharedState(), "x"), -1);
      },
      "   0 OP_LOADINT A=1 B=5\n"
      "   1 OP_LOADINT A=3 B=8\n"
      "   2 OP_RETURN A=255 B=0\n"},
    {"two parameters keep both stores",
      [](SQFuncState &fs) {
        fs.PushParameter(SQObjectPtr::FromString(fs.GetSharedState(), "this"), -1);
        fs.PushParameter(SQObjectPtr::FromString(fs.GetSharedState(), "a"), -1);
        fs.PushParameter(SQObjectPtr::FromString(fs.GetSharedState(), "b"), -1);
      },
      "   0 OP_LOADINT A=1 B=5\n"
      "   1 OP_LOADINT A=2 B=3\n"
      "   2 OP_LOADINT A=3 B=8\n"
      "   3 OP_RETURN A=255 B=0\n"},
    {"a local live at the first load keeps it", [&](SQFuncState &fs) { range(fs, 1, 0, 4); },
      "   0 OP_LOADINT A=1 B=5\n"
      "   1 OP_LOADINT A=3 B=8\n"
      "   2 OP_RETURN A=255 B=0\n"},
    {"a local whose scope ended before stays dead", [&](SQFuncState &fs) { range(fs, 1, 0, 0); },
      "   0 OP_LOADINT A=3 B=8\n"
      "   1 OP_RETURN A=255 B=0\n"},
    {"a local starting at the operation keeps both loads", [&](SQFuncState &fs) { range(fs, 6, 2, 3); },
      "   0 OP_LOADINT A=1 B=5\n"
      "   1 OP_LOADINT A=2 B=3\n"
      "   2 OP_LOADINT A=3 B=8\n"
      "   3 OP_RETURN A=255 B=0\n"},
  };
  for (const PlacementCase &c : cases)
    EXPECT_EQ(optimized([&](SQFuncState &fs) {
      // Parameters and ranges are declared before the code, and the ranges already refer to the
      // indexes 0 to 3 that the next line fills.
      c.declare(fs);
      put(fs, {{OP_LOADINT, 1, 5}, {OP_LOADINT, 2, 3}, {OP_ADD, 3, 2, 1}, kReturn});
    }),
      c.expected)
      << c.name;

  // the same for a constant added to `this`
  EXPECT_EQ(optimized([](SQFuncState &fs) {
    fs.PushParameter(SQObjectPtr::FromString(fs.GetSharedState(), "this"), -1);
    // Slot 0 belongs to the parameter, so its load of 5 stays beside the folded 5 + 1.
    put(fs, {{OP_LOADINT, 0, 5}, {OP_ADDI, 2, 1, 0}, {OP_RETURN, 1, 2}});
  }),
    "   0 OP_LOADINT A=0 B=5\n"
    "   1 OP_LOADINT A=2 B=6\n"
    "   2 OP_RETURN A=1 B=2\n");
}

TEST_F(OptimizerTest, RemovalsKeepRangesAndLinesInStep)
{
  SQFuncState fs(ss, nullptr, ctx);
  // The two loads and the addition at 0 to 2 become one load at 0, so whatever stood at index 3 or
  // later moves down by two.
  put(fs, {{OP_LOADINT, 1, 1}, {OP_LOADINT, 2, 2}, {OP_ADD, 3, 2, 1}, fillerAt(5), fillerAt(5), kReturn});
  fs._debugLocalRanges.push_back({str("v"), 3, 4, 5});
  // An empty range has its end one below its start. Shifting must not let the two meet, or a local
  // without any code would seem to cover an instruction.
  fs._debugLocalRanges.push_back({str("empty"), 5, 4, 6});
  fs._lineInfos.push_back({0, 1});
  fs._lineInfos.push_back({3, 2});
  fs._lineInfos.push_back({5, 3});
  SQOptimizer(fs).optimize();
  ASSERT_EQ(fs._instructionBuffer.size(), 4u);
  // The range 3 to 4 becomes 1 to 2, and the line entries at 0, 3 and 5 move to 0, 1 and 3.
  EXPECT_EQ(fs._debugLocalRanges[0]._start_op, 1);
  EXPECT_EQ(fs._debugLocalRanges[0]._end_op, 2);
  EXPECT_EQ(fs._debugLocalRanges[1]._start_op, 3);
  EXPECT_LT(fs._debugLocalRanges[1]._end_op, 3); // still empty
  EXPECT_EQ(fs._lineInfos[0]._op, 0);
  EXPECT_EQ(fs._lineInfos[1]._op, 1);
  EXPECT_EQ(fs._lineInfos[2]._op, 3);
}

// slot 1 holds the compared value; the constant is loaded into slot 2
TEST_F(OptimizerTest, AConstantComparedByAJumpMovesIntoTheJump)
{
  // Set inside the build function, because the literal's index exists only once the string has
  // been added to the function state that optimized() creates.
  SQInteger lit = -1;
  // In OP_JCMP the first field is the constant's slot, the second the offset and the third the
  // compared slot. The offset equals the number of fillers, so the jump lands on the return
  // whatever their number.
  auto compareThenReturn = [](SQFuncState &fs, SQInstruction load, int32_t fillers) {
    put(fs, {load, {OP_JCMP, 2, fillers, 1, SQ_CMP_EQUAL | SQ_CMP_JUMP_IF_TRUE}});
    for (int32_t k = 0; k < fillers; k++)
      put(fs, {fillerAt(5)});
    put(fs, {kReturn});
  };
  // The offset moves to the one-byte A field, since the constant now needs the 32-bit B field.
  // With the load gone the jump stands at 0, and its target moves from 3 to 2.
  EXPECT_EQ(optimized([&](SQFuncState &fs) { compareThenReturn(fs, {OP_LOADINT, 2, 3}, 1); }),
    "   0 OP_JCMPI A=+1 (->2) B=3 C=1 D=10\n"
    "   1 OP_LOADBOOL A=5 B=1\n"
    "   2 OP_RETURN A=255 B=0\n");
  EXPECT_EQ(optimized([&](SQFuncState &fs) { compareThenReturn(fs, loadFloat(2, 2.5f), 1); }),
    "   0 OP_JCMPF A=+1 (->2) B=2.5 C=1 D=10\n"
    "   1 OP_LOADBOOL A=5 B=1\n"
    "   2 OP_RETURN A=255 B=0\n");
  // A string has no inline form: A holds the literal's index and the offset stays in B.
  EXPECT_EQ(optimized([&](SQFuncState &fs) {
    lit = fs.GetConstant(str("s"));
    compareThenReturn(fs, {OP_LOAD, 2, int32_t(lit)}, 1);
  }),
    "   0 OP_JCMPK A=\"s\" B=+1 (->2) C=1 D=10\n"
    "   1 OP_LOADBOOL A=5 B=1\n"
    "   2 OP_RETURN A=255 B=0\n");

  // constants that a rounded integer could meet keep the literal form, which
  // compares as the two slots did
  auto firstLine = [](const std::string &s) { return s.substr(0, s.find('\n') + 1); };
  // As a float 16777217 rounds to 16777216, so compared in that form it would equal a neighbour it
  // differs from.
  EXPECT_EQ(firstLine(optimized([&](SQFuncState &fs) { compareThenReturn(fs, {OP_LOADINT, 2, 16777217}, 1); })),
    "   0 OP_JCMPK A=16777217 B=+1 (->2) C=1 D=10\n");
  EXPECT_EQ(firstLine(optimized([&](SQFuncState &fs) { compareThenReturn(fs, loadFloat(2, 16777216.0f), 1); })),
    "   0 OP_JCMPK A=16777216f B=+1 (->2) C=1 D=10\n");
  // Larger than the constants above, yet a power of two converts to a float exactly, so the inline
  // form is used.
  EXPECT_EQ(firstLine(optimized([&](SQFuncState &fs) { compareThenReturn(fs, {OP_LOADINT, 2, 1 << 30}, 1); })),
    "   0 OP_JCMPI A=+1 (->2) B=1073741824 C=1 D=10\n");

  // an offset beyond a byte: the constant becomes a literal
  std::string far = optimized([&](SQFuncState &fs) { compareThenReturn(fs, {OP_LOADINT, 2, 3}, 200); });
  EXPECT_EQ(far.substr(0, far.find('\n') + 1), "   0 OP_JCMPK A=3 B=+200 (->201) C=1 D=10\n");
}

TEST_F(OptimizerTest, TheByteJumpFormNeedsAByteLiteralIndexInReserve)
{
  // 256 literals leave no byte-sized index for the constant: should a later
  // removal widen the jump, it could not be converted, so nothing changes.
  auto build = [&](SQFuncState &fs) {
    // The names have to differ, since equal strings could share one literal. s0 to s255 take the
    // indexes 0 to 255, and the next constant would get 256.
    for (int k = 0; k < 256; k++)
    {
      char name[16];
      snprintf(name, sizeof(name), "s%d", k);
      fs.GetConstant(str(name));
    }
    // The offset of 1 would fit a byte, so the full literal table is the one thing that holds the
    // rewrite back.
    put(fs, {{OP_LOADINT, 2, 3}, {OP_JCMP, 2, 1, 1, SQ_CMP_LESS}, fillerAt(5), kReturn});
  };
  SQFuncState before(ss, nullptr, ctx);
  build(before);
  EXPECT_EQ(optimized(build), listing(before));
}

TEST_F(OptimizerTest, NothingFoldsAcrossAJumpTarget)
{
  // the jump at 3 lands on the operation, which must still see both loads
  auto build = [](SQFuncState &fs) {
    // The jump at 3 goes to 3 + 1 - 2 = 2, the addition. Code arriving there has not just passed
    // the loads, so the operands cannot be taken as known.
    put(fs, {{OP_LOADINT, 1, 1}, {OP_LOADINT, 2, 2}, {OP_ADD, 3, 2, 1}, {OP_JZ, 4, -2}, kReturn});
  };
  SQFuncState before(ss, nullptr, ctx);
  build(before);
  EXPECT_EQ(optimized(build), listing(before));
  auto compare = [](SQFuncState &fs) {
    // The same for a comparison: the jump at 2 leads to 2 + 1 - 2 = 1, the compare-and-jump, and
    // bypasses the load before it.
    put(fs, {{OP_LOADINT, 2, 3}, {OP_JCMP, 2, 1, 1, SQ_CMP_LESS}, {OP_JZ, 4, -2}, kReturn});
  };
  SQFuncState beforeCompare(ss, nullptr, ctx);
  compare(beforeCompare);
  EXPECT_EQ(optimized(compare), listing(beforeCompare));
}

TEST_F(OptimizerTest, EmptyJumpsGoAndJumpsOverThemShrink)
{
  EXPECT_EQ(optimized([](SQFuncState &fs) {
    // The empty jump at 0, the first instruction, stays; the one at 2 goes. The conditional jump
    // at 1 passed over it to reach the return, so its offset drops from 2 to 1.
    put(fs, {{OP_JMP, 0, 0}, {OP_JZ, 1, 2}, {OP_JMP, 0, 0}, fillerAt(5), kReturn});
  }),
    "   0 OP_JMP B=+0 (->1)\n"
    "   1 OP_JZ A=1 B=+1 (->3) C=0\n"
    "   2 OP_LOADBOOL A=5 B=1\n"
    "   3 OP_RETURN A=255 B=0\n");
  // a backward jump over a removed one lands where it did
  EXPECT_EQ(optimized([](SQFuncState &fs) {
    // Before, 2 + 1 - 3 = 0; after the removal the jump stands at 1 and needs -2 to reach 0 again.
    put(fs, {fillerAt(5), {OP_JMP, 0, 0}, {OP_JZ, 1, -3}, kReturn});
  }),
    "   0 OP_LOADBOOL A=5 B=1\n"
    "   1 OP_JZ A=1 B=-2 (->0) C=0\n"
    "   2 OP_RETURN A=255 B=0\n");
}

TEST_F(OptimizerTest, JumpsToAJumpGoWhereItLeads)
{
  auto chain = [](SQFuncState &fs, SQInstruction first) {
    // The jump under test stands at 0 and leads to the OP_JMP at 2, which goes on to 2 + 1 + 5 =
    // 8. Going there directly takes an offset of 7. Index 8 is a filler and not the return, so
    // this stays a case of threading alone.
    put(fs, {first, fillerAt(5), {OP_JMP, 0, 5}});
    for (int k = 0; k < 6; k++)
      put(fs, {fillerAt(6)});
    put(fs, {kReturn});
  };
  std::string threaded = optimized([&](SQFuncState &fs) { chain(fs, {OP_JZ, 1, 1}); });
  EXPECT_EQ(threaded.substr(0, threaded.find('\n') + 1), "   0 OP_JZ A=1 B=+7 (->8) C=0\n");
  std::string byteForm =
    optimized([&](SQFuncState &fs) { chain(fs, {OP_JCMPI, 1, 3, 1, SQ_CMP_LESS}); });
  EXPECT_EQ(byteForm.substr(0, byteForm.find('\n') + 1), "   0 OP_JCMPI A=+7 (->8) B=3 C=1 D=1\n");
  // a loop step keeps its target
  std::string loop = optimized([&](SQFuncState &fs) { chain(fs, {OP_FOREACH, 1, 1, 2}); });
  // OP_FOREACH jumps through the same field as OP_JZ but is not among the threadable jumps, so it
  // still leads to 2.
  EXPECT_EQ(loop.substr(0, loop.find('\n') + 1), "   0 OP_FOREACH A=1 B=+1 (->2) C=2\n");
}

// A jump onto a return returns where it stands, and a value moved into a
// temporary only to be returned is returned from where it was.
TEST_F(OptimizerTest, ReturnsTakeThePlaceOfJumpsAndMovesOntoThem)
{
  auto range = [](SQFuncState &fs, SQInt32 slot, SQInt32 start, SQInt32 end) {
    fs._debugLocalRanges.push_back({SQObjectPtr::FromString(fs.GetSharedState(), "v"), start, end, slot});
  };
  // A move can be dropped only when the return directly after it reads the moved slot, no jump
  // lands on that return and the slot is not a live local. With a jump onto the return, slot 2 may
  // hold something other than the moved value on that path, so the return must go on reading slot
  // 2.
  const struct
  {
    const char *name;
    std::function<void(SQFuncState &)> build;
    const char *expected;
  } cases[] = {
    {"a jump onto a return, then the move before it",
      [](SQFuncState &fs) {
        // Two rewrites that depend on each other: the jump at 2 leads to the return at 4 and
        // becomes a copy of it, and only then does the move stand right before a return. That
        // return reads slot 1 directly, and the first jump's offset shrinks from 2 to 1.
        put(fs, {{OP_JZ, 1, 2}, {OP_MOVE, 2, 1}, {OP_JMP, 0, 1}, fillerAt(2), {OP_RETURN, 1, 2}, kReturn});
      },
      "   0 OP_JZ A=1 B=+1 (->2) C=0\n"
      "   1 OP_RETURN A=1 B=1\n"
      "   2 OP_LOADBOOL A=2 B=1\n"
      "   3 OP_RETURN A=1 B=2\n"
      "   4 OP_RETURN A=255 B=0\n"},
    {"a jump onto anything else stays",
      [](SQFuncState &fs) { put(fs, {{OP_JZ, 1, 1}, {OP_JMP, 0, 1}, fillerAt(2), fillerAt(3), kReturn}); },
      "   0 OP_JZ A=1 B=+1 (->2) C=0\n"
      "   1 OP_JMP B=+1 (->3)\n"
      "   2 OP_LOADBOOL A=2 B=1\n"
      "   3 OP_LOADBOOL A=3 B=1\n"
      "   4 OP_RETURN A=255 B=0\n"},
    {"a move into a live local stays", [&](SQFuncState &fs) {
        // The range covers the move and the return, so slot 2 is a live local and keeps its store.
        range(fs, 2, 0, 3);
        put(fs, {{OP_MOVE, 2, 1}, {OP_RETURN, 1, 2}, kReturn});
      },
      "   0 OP_MOVE A=2 B=1\n"
      "   1 OP_RETURN A=1 B=2\n"
      "   2 OP_RETURN A=255 B=0\n"},
    {"a move before a return that a jump reaches stays",
      [](SQFuncState &fs) { put(fs, {{OP_JZ, 1, 1}, {OP_MOVE, 2, 1}, {OP_RETURN, 1, 2}, kReturn}); },
      "   0 OP_JZ A=1 B=+1 (->2) C=0\n"
      "   1 OP_MOVE A=2 B=1\n"
      "   2 OP_RETURN A=1 B=2\n"
      "   3 OP_RETURN A=255 B=0\n"},
    {"a move into another slot than the returned one stays",
      [](SQFuncState &fs) { put(fs, {{OP_MOVE, 3, 1}, {OP_RETURN, 1, 2}, kReturn}); },
      "   0 OP_MOVE A=3 B=1\n"
      "   1 OP_RETURN A=1 B=2\n"
      "   2 OP_RETURN A=255 B=0\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(optimized(c.build), c.expected) << c.name;
}

} // namespace
