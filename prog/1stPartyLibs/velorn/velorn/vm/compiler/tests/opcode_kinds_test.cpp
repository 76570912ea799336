// The jump and writer kinds that the optimizer acts on, as derived from the
// opcode table: a role or trait written wrongly in a row would silently
// change which jumps are threaded or which moves are merged.
#include "opcode_kinds.h"

#include <gtest/gtest.h>

#include <set>

using namespace SQCompilation;

namespace
{

struct KindCase
{
  const char *kind;
  bool (*test)(unsigned);
  std::set<unsigned> members;
};

const KindCase KIND_CASES[] = {
  {"jump with arg1", isJumpWithArg1,
    {OP_JMP, OP_JCMP, OP_JCMPK, OP_JZ, OP_AND, OP_OR, OP_PREFOREACH, OP_POSTFOREACH, OP_FOREACH, OP_PUSHTRAP,
      OP_NULLCOALESCE}},
  {"threadable jump", isThreadableJump, {OP_JMP, OP_JCMP, OP_JCMPK, OP_JZ, OP_AND, OP_OR, OP_PUSHTRAP}},
  {"jump with arg0", isJumpWithArg0, {OP_JCMPI, OP_JCMPF}},
  {"data writer", isDataWriter,
    {OP_LOAD, OP_LOADINT, OP_LOADFLOAT, OP_GETK, OP_GET, OP_LOADBOOL, OP_CMP, OP_NEG, OP_NOT, OP_BWNOT, OP_CLONE,
      OP_TYPEOF, OP_ADD, OP_ADDI, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_BITW}},
};

TEST(OpcodeKindsTest, EachKindHoldsExactlyItsOpcodes)
{
  for (const KindCase &c : KIND_CASES)
    for (unsigned op = 0; op < 256; op++)
      EXPECT_EQ(c.test(op), c.members.count(op) != 0) << c.kind << ": " << (sq_opcode_name(op) ? sq_opcode_name(op) : "?");
}

} // namespace
