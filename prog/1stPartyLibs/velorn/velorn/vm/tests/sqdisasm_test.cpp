/*
 * Checks the text sq_disassemble writes for a hand-built listing, with constants named by a
 * callback.
 */
#include "sqdisasm.h"

#include <gtest/gtest.h>

TEST(Disassembler, ListsOperandsJumpTargetsAndCacheWords)
{
  SQInstruction code[] = {
    SQInstruction(OP_LOADINT, 2, -7),
    SQInstruction(OP_JCMPI, uint8_t(int8_t(-1)), 10, 2, SQ_CMP_LESS),
    SQInstruction(OP_GETK_CACHED, 3, 1, 0),
    SQInstruction(),
    SQInstruction(OP_JMP, 0, 2),
    SQInstruction(OP_INCL, 0, 2, 0, uint8_t(int8_t(-1))),
    SQInstruction(OP_RETURN, 1, 3),
  };
  code[3] = SQInstruction(OP_NOP); // the cache word
  std::string text;
  sq_disassemble(code, 7, text, [](void *, int index, std::string &out) { out += index == 1 ? "\"name\"" : "?"; });
  // Targets count from the next instruction: at 1, A=-1 gives 1 + 1 - 1 = 1. The cache word at 3
  // belongs to 2 and gets no line.
  EXPECT_EQ(text,
    "   0 OP_LOADINT A=2 B=-7\n"
    "   1 OP_JCMPI A=-1 (->1) B=10 C=2 D=1\n"
    "   2 OP_GETK_CACHED A=3 B=\"name\" C=0 [cache]\n"
    "   4 OP_JMP B=+2 (->7)\n"
    "   5 OP_INCL B=2 D=-1\n"
    "   6 OP_RETURN A=1 B=3\n");
}
