// Kinds of instructions that the merging append, the optimizer and their
// tests treat alike, derived from the operands and traits of the opcode table.
#pragma once

#include <sqopcodes.h>

namespace SQCompilation
{

namespace opcode_kinds_detail
{
// Whether the operand text holds `role` as one of its words.
constexpr bool has_operand(const char *operands, const char *role)
{
  for (const char *word = operands; *word;)
  {
    const char *r = role, *w = word;
    while (*r && *w == *r)
      r++, w++;
    if (!*r && (*w == ' ' || !*w))
      return true;
    while (*word && *word != ' ')
      word++;
    while (*word == ' ')
      word++;
  }
  return false;
}

enum : uint8_t
{
  JUMP_ARG1 = 1,
  JUMP_ARG0 = 2,
  THREADABLE = 4,
  DATA_WRITER = 8,
};

struct Kinds
{
  uint8_t bits[SQ_OPCODE_COUNT] = {};
  constexpr Kinds()
  {
    for (unsigned op = 0; op < SQ_OPCODE_COUNT; op++)
    {
      const SQOpcodeShape &s = sq_opcode_shapes[op];
      bool arg1 = has_operand(s.operands, "B:jump");
      bits[op] = uint8_t((arg1 ? JUMP_ARG1 : 0) | (has_operand(s.operands, "A:jump8") ? JUMP_ARG0 : 0) |
                         (arg1 && !(s.traits & SQ_OPF_FIXED_JUMP) ? THREADABLE : 0) |
                         (s.traits & SQ_OPF_RESULT ? DATA_WRITER : 0));
    }
  }
};
inline constexpr Kinds kinds;

constexpr bool is(unsigned op, uint8_t kind) { return op < SQ_OPCODE_COUNT && (kinds.bits[op] & kind) != 0; }
} // namespace opcode_kinds_detail

// Jumps whose offset is in arg1.
constexpr bool isJumpWithArg1(unsigned op) { return opcode_kinds_detail::is(op, opcode_kinds_detail::JUMP_ARG1); }

// The jumps whose offset may be redirected through an unconditional jump.
constexpr bool isThreadableJump(unsigned op) { return opcode_kinds_detail::is(op, opcode_kinds_detail::THREADABLE); }

// The compare-and-jump byte forms, whose 8-bit offset is in arg0.
constexpr bool isJumpWithArg0(unsigned op) { return opcode_kinds_detail::is(op, opcode_kinds_detail::JUMP_ARG0); }

// Instructions whose only effect is their result in arg0, so a following
// move out of a temporary they wrote can take their place.
constexpr bool isDataWriter(unsigned op) { return opcode_kinds_detail::is(op, opcode_kinds_detail::DATA_WRITER); }

} // namespace SQCompilation
