// The velorn bytecode: one table of opcodes from which the enum, the names
// and the operand descriptions used by the disassembler all derive. The code
// generator writes these instructions and the interpreter runs them; numbers
// and operand positions are binding on both sides.
//
// An instruction is 8 bytes, little-endian: B (32-bit signed: register,
// literal index, immediate, jump offset, type mask, docstring id or float
// bits), then op, A (target register; 255 = none), C (first source) and D
// (second source, count or flags). Jumps count from the instruction after
// the jump. OP_SETK_CACHED and OP_GETK_CACHED are followed by a second word,
// their member cache, which the interpreter rewrites.
#pragma once

#include <stdint.h>
#include <string.h>

// X(name, operands): operands name what A, B, C and D hold, for the disassembler.
#define SQ_OPCODES(X)                                   \
  X(OP_NOP, "")                                         \
  X(OP_LOAD, "A B:literal")                             \
  X(OP_LOAD_MOVE, "A B:literal C D")                    \
  X(OP_LOADINT, "A B:int")                              \
  X(OP_LOADFLOAT, "A B:float")                          \
  X(OP_LOAD2, "A B:literal C D:literal")                \
  X(OP_TAILCALL, "A B C D")                             \
  X(OP_CALL, "A B C D")                                 \
  X(OP_PREPCALL, "A B C D")                             \
  X(OP_PREPCALLK, "A B:literal C D")                    \
  X(OP_GETK, "A B:literal C D")                         \
  X(OP_MOVE, "A B")                                     \
  X(OP_NEWSLOT, "A B C D")                              \
  X(OP_NEWSLOTK, "A B:literal C D")                     \
  X(OP_DELETE, "A B C")                                 \
  X(OP_SET, "A B C D")                                  \
  X(OP_SETK, "A B:literal C D")                         \
  X(OP_SETI, "A B:int C D")                             \
  X(OP_GET, "A B C D")                                  \
  X(OP_SETK_CACHED, "A B:literal C D")                  \
  X(OP_GETK_CACHED, "A B:literal C")                    \
  X(OP_EQ, "A B C D")                                   \
  X(OP_NE, "A B C D")                                   \
  X(OP_ADD, "A B C")                                    \
  X(OP_ADDI, "A B:int C D")                             \
  X(OP_SUB, "A B C")                                    \
  X(OP_MUL, "A B C")                                    \
  X(OP_DIV, "A B C")                                    \
  X(OP_MOD, "A B C")                                    \
  X(OP_BITW, "A B C D")                                 \
  X(OP_RETURN, "A B")                                   \
  X(OP_LOADNULLS, "A B:int")                            \
  X(OP_LOADROOT, "A")                                   \
  X(OP_LOADBOOL, "A B:int")                             \
  X(OP_MOVE2, "A B C D")                                \
  X(OP_JMP, "B:jump")                                   \
  X(OP_JCMP, "A B:jump C D")                            \
  X(OP_JCMPI, "A:jump8 B:int C D")                      \
  X(OP_JCMPF, "A:jump8 B:float C D")                    \
  X(OP_JCMPK, "A:literal B:jump C D")                   \
  X(OP_JZ, "A B:jump C")                                \
  X(OP_SETOUTER, "A B:int C")                           \
  X(OP_GETOUTER, "A B:int C D")                         \
  X(OP_NEWOBJ, "A B:int D")                             \
  X(OP_APPENDARRAY, "A B C")                            \
  X(OP_SPREAD, "A B C")                                 \
  X(OP_COMPARITH, "A B:pair C D:char")                  \
  X(OP_COMPARITHK, "A B:pair C:literal D:char")         \
  X(OP_INC, "A B C D:int8")                             \
  X(OP_INCL, "B D:int8")                                \
  X(OP_PINC, "A B C D:int8")                            \
  X(OP_PINCL, "A B D:int8")                             \
  X(OP_CMP, "A B C D")                                  \
  X(OP_EXISTS, "A B C")                                 \
  X(OP_INSTANCEOF, "A B C")                             \
  X(OP_AND, "A B:jump C")                               \
  X(OP_OR, "A B:jump C")                                \
  X(OP_NEG, "A B")                                      \
  X(OP_NOT, "A B")                                      \
  X(OP_BWNOT, "A B")                                    \
  X(OP_CLOSURE, "A B:int")                              \
  X(OP_YIELD, "A B C")                                  \
  X(OP_RESUME, "A B")                                   \
  X(OP_PREFOREACH, "A B:jump C")                        \
  X(OP_POSTFOREACH, "A B:jump")                         \
  X(OP_FOREACH, "A B:jump C")                           \
  X(OP_CLONE, "A B")                                    \
  X(OP_TYPEOF, "A B")                                   \
  X(OP_PUSHTRAP, "A B:jump C D")                        \
  X(OP_POPTRAP, "A")                                    \
  X(OP_THROW, "A")                                      \
  X(OP_NEWSLOTA, "A B C D")                             \
  X(OP_CLOSE, "B")                                      \
  X(OP_NULLCOALESCE, "A B:jump C")                      \
  X(OP_NULLCALL, "A B C D")                             \
  X(OP_LOADCALLEE, "A C D")                             \
  X(OP_SETCLASSDOC, "A B:int")                          \
  X(OP_CHECKTYPE, "A B:mask")                           \
  X(OP_FASTCALL, "A B C D")

enum SQOpcode : uint8_t
{
#define SQ_OPCODE_ENUM(name, operands) name,
  SQ_OPCODES(SQ_OPCODE_ENUM)
#undef SQ_OPCODE_ENUM
    SQ_OPCODE_COUNT
};
static_assert(SQ_OPCODE_COUNT == 79, "the instruction set has 79 opcodes");
static_assert(OP_CHECKTYPE == 77 && OP_FASTCALL == 78 && OP_GETK_CACHED == 20 && OP_JCMPI == 37);

// Name of an opcode ("OP_ADD"), or null for a number outside the set.
const char *sq_opcode_name(unsigned op);
// What A, B, C and D hold, as in the table above.
const char *sq_opcode_operands(unsigned op);

struct SQInstruction
{
  int32_t _arg1 = 0; // B
  uint8_t op = OP_NOP;
  uint8_t _arg0 = 0; // A
  uint8_t _arg2 = 0; // C
  uint8_t _arg3 = 0; // D

  SQInstruction() = default;
  SQInstruction(SQOpcode o, uint8_t a = 0, int32_t b = 0, uint8_t c = 0, uint8_t d = 0) :
    _arg1(b), op(o), _arg0(a), _arg2(c), _arg3(d)
  {}

  float floatB() const
  {
    float f;
    memcpy(&f, &_arg1, sizeof(f));
    return f;
  }
  void setFloatB(float f) { memcpy(&_arg1, &f, sizeof(f)); }
};
static_assert(sizeof(SQInstruction) == 8);

// Does the instruction take a second word (the member cache)?
inline bool sq_opcode_has_cache_word(unsigned op) { return op == OP_SETK_CACHED || op == OP_GETK_CACHED; }

// Get flags (D of OP_GETK and OP_GET).
enum : uint8_t
{
  SQ_GET_FLAG_USE_DELEGATE = 1,     // clear: no lookup in the type's default delegate
  SQ_GET_FLAG_NULL_SAFE = 2,        // a missing key raises no error
  SQ_GET_FLAG_KEEP_ON_MISSING = 4,  // with NULL_SAFE: the target keeps its value
  SQ_GET_FLAG_DELEGATE_ONLY = 8,    // look only in the type's default delegate
};

// Comparison codes (D of the comparing jumps and OP_CMP).
enum : uint8_t
{
  SQ_CMP_LESS = 1,
  SQ_CMP_EQUAL = 2,
  SQ_CMP_GREATER = 4,
  SQ_CMP_THREE_WAY = 5,     // OP_CMP only: -1, 0 or 1
  SQ_CMP_JUMP_IF_TRUE = 8,  // jumps: clear inverts the relation first
};

// Bitwise operator codes (D of OP_BITW).
enum : uint8_t
{
  SQ_BW_AND = 0,
  SQ_BW_OR = 2,
  SQ_BW_XOR = 3,
  SQ_BW_SHIFTL = 4,
  SQ_BW_SHIFTR = 5,
  SQ_BW_USHIFTR = 6,
};
