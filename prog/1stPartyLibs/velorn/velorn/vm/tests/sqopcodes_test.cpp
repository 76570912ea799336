/*
 * Pins the numbers, names and in-memory byte order of VM instructions, so that a change to any of
 * them fails here.
 */
#include "sqopcodes.h"

#include <gtest/gtest.h>

TEST(Opcodes, NumbersAndNamesAreTheBytecodeContract)
{
  const struct
  {
    unsigned op;
    const char *name;
  } cases[] = {{0, "OP_NOP"}, {7, "OP_CALL"}, {19, "OP_SETK_CACHED"}, {20, "OP_GETK_CACHED"}, {30, "OP_RETURN"},
    {36, "OP_JCMP"}, {46, "OP_COMPARITH"}, {52, "OP_CMP"}, {61, "OP_YIELD"}, {63, "OP_PREFOREACH"}, {68, "OP_PUSHTRAP"},
    {72, "OP_CLOSE"}, {75, "OP_LOADCALLEE"}, {78, "OP_FASTCALL"}};
  for (const auto &c : cases)
    EXPECT_STREQ(sq_opcode_name(c.op), c.name) << c.op;
  EXPECT_EQ(sq_opcode_name(79), nullptr);
}

TEST(Opcodes, InstructionLayoutIsLittleEndianBThenOpACD)
{
  SQInstruction i(OP_ADDI, 3, -2, 4, 1);
  unsigned char bytes[8];
  memcpy(bytes, &i, 8);
  const unsigned char expected[8] = {0xFE, 0xFF, 0xFF, 0xFF, OP_ADDI, 3, 4, 1};
  EXPECT_EQ(memcmp(bytes, expected, 8), 0);
  i.setFloatB(1.5f);
  EXPECT_EQ(i.floatB(), 1.5f);
  // The float shares the storage of the integer argument as its IEEE 754 bits: 1.5 is 0x3FC00000.
  EXPECT_EQ(i._arg1, 0x3FC00000);
}
