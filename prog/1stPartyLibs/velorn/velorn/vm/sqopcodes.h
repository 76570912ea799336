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

// How the optimizer may treat an instruction beyond what its operands say.
enum : uint8_t
{
  // Its only effect is its result in A: a move out of the temporary it
  // wrote may take its place.
  SQ_OPF_RESULT = 1,
  // A jump whose target stays where the code generator put it (a loop
  // step, a null-coalescing read): never redirected through another jump.
  SQ_OPF_FIXED_JUMP = 2,
};

// X(name, operands, traits) /* what it does */. The operands name what A,
// B, C and D hold ("B:jump" is a jump offset in B, "A:jump8" an 8-bit one
// in A); the disassembler prints them and the jump kinds derive from them.
#define SQ_OPCODES(X)                                                                                                  \
  X(OP_NOP, "", 0)                                     /* nothing */                                                   \
  X(OP_LOAD, "A B:literal", SQ_OPF_RESULT)             /* A = literal B */                                             \
  X(OP_LOAD_MOVE, "A B:literal C D", 0)                /* A = literal B; C = D */                                      \
  X(OP_LOADINT, "A B:int", SQ_OPF_RESULT)              /* A = integer B */                                             \
  X(OP_LOADFLOAT, "A B:float", SQ_OPF_RESULT)          /* A = float B */                                               \
  X(OP_LOAD2, "A B:literal C D:literal", 0)            /* A = literal B; C = literal D */                              \
  X(OP_TAILCALL, "A B C D", 0)                         /* calls B with D arguments from C in place of this frame */    \
  X(OP_CALL, "A B C D", 0)                             /* A = B(D arguments from C); A 255 drops the result */         \
  X(OP_PREPCALL, "A B C D", 0)                         /* A = C[B], D = C: a method and its receiver */                \
  X(OP_PREPCALLK, "A B:literal C D", 0)                /* A = C[literal B], D = C: a method and its receiver */        \
  X(OP_GETK, "A B:literal C D", SQ_OPF_RESULT)         /* A = C[literal B], with the get flags D */                    \
  X(OP_MOVE, "A B", 0)                                 /* A = B */                                                     \
  X(OP_NEWSLOT, "A B C D", 0)                          /* C[B] <- D; A = D unless 255 */                               \
  X(OP_NEWSLOTK, "A B:literal C D", 0)                 /* C[literal B] <- D; A = D unless 255 */                       \
  X(OP_DELETE, "A B C", 0)                             /* A = the value of slot C removed from B */                    \
  X(OP_SET, "A B C D", 0)                              /* C[B] = D; A = D unless 255 */                                \
  X(OP_SETK, "A B:literal C D", 0)                     /* C[literal B] = D; A = D unless 255 */                        \
  X(OP_SETI, "A B:int C D", 0)                         /* C[integer B] = D; A = D unless 255 */                        \
  X(OP_GET, "A B C D", SQ_OPF_RESULT)                  /* A = C[B], with the get flags D */                            \
  X(OP_SETK_CACHED, "A B:literal C D", 0)              /* C[literal B] = D, the member cache in the next word */       \
  X(OP_GETK_CACHED, "A B:literal C", 0)                /* A = C[literal B], the member cache in the next word */       \
  X(OP_EQ, "A B C D", 0)                               /* A = C == B (D: B is a literal) */                            \
  X(OP_NE, "A B C D", 0)                               /* A = C != B (D: B is a literal) */                            \
  X(OP_ADD, "A B C", SQ_OPF_RESULT)                    /* A = C + B */                                                 \
  X(OP_ADDI, "A B:int C D", SQ_OPF_RESULT)             /* A = C + integer B (D 1: written as C - -B) */                \
  X(OP_SUB, "A B C", SQ_OPF_RESULT)                    /* A = C - B */                                                 \
  X(OP_MUL, "A B C", SQ_OPF_RESULT)                    /* A = C * B */                                                 \
  X(OP_DIV, "A B C", SQ_OPF_RESULT)                    /* A = C / B */                                                 \
  X(OP_MOD, "A B C", SQ_OPF_RESULT)                    /* A = C % B */                                                 \
  X(OP_BITW, "A B C D", SQ_OPF_RESULT)                 /* A = C op B, op the bitwise code D */                         \
  X(OP_RETURN, "A B", 0)                               /* returns B (A 255: no value) */                               \
  X(OP_LOADNULLS, "A B:int", 0)                        /* B registers from A = null */                                 \
  X(OP_LOADROOT, "A", 0)                               /* A = the root table */                                        \
  X(OP_LOADBOOL, "A B:int", SQ_OPF_RESULT)             /* A = B != 0 */                                                \
  X(OP_MOVE2, "A B C D", 0)                            /* A = B; C = D */                                              \
  X(OP_JMP, "B:jump", 0)                               /* jumps by B */                                                \
  X(OP_JCMP, "A B:jump C D", 0)                        /* jumps by B when C compared with A gives the code D */        \
  X(OP_JCMPI, "A:jump8 B:int C D", 0)                  /* jumps by A when C compared with integer B gives D */         \
  X(OP_JCMPF, "A:jump8 B:float C D", 0)                /* jumps by A when C compared with float B gives D */           \
  X(OP_JCMPK, "A:literal B:jump C D", 0)               /* jumps by B when C compared with literal A gives D */         \
  X(OP_JZ, "A B:jump C", 0)                            /* jumps by B when A is false (C 0) or true (C not 0) */        \
  X(OP_SETOUTER, "A B:int C", 0)                       /* outer value B = C; A = C unless 255 */                       \
  X(OP_GETOUTER, "A B:int C D", 0)                     /* A = outer value B; C = D when C is not 0 */                  \
  X(OP_NEWOBJ, "A B:int D", 0)                         /* A = new table of B slots (D 0), array (1), class (2) */      \
  X(OP_APPENDARRAY, "A B C", 0)                        /* appends B (C: register, literal, int, float, bool) to A */   \
  X(OP_SPREAD, "A B C", 0)                             /* adds the elements or slots of B to the array or table A */   \
  X(OP_COMPARITH, "A B:pair C D:char", 0)              /* A = (B high)[C] op= (B low), op the character D */           \
  X(OP_COMPARITHK, "A B:pair C:literal D:char", 0)     /* A = (B high)[literal C] op= (B low), op the character D */   \
  X(OP_INC, "A B C D:int8", 0)                         /* A = (B[C] += D) */                                           \
  X(OP_INCL, "B D:int8", 0)                            /* B += D */                                                    \
  X(OP_PINC, "A B C D:int8", 0)                        /* A = B[C], then B[C] += D */                                  \
  X(OP_PINCL, "A B D:int8", 0)                         /* A = B, then B += D */                                        \
  X(OP_CMP, "A B C D", SQ_OPF_RESULT)                  /* A = C compared with B by the comparison code D */            \
  X(OP_EXISTS, "A B C", 0)                             /* A = B has the slot C */                                      \
  X(OP_INSTANCEOF, "A B C", 0)                         /* A = C instanceof B */                                        \
  X(OP_AND, "A B:jump C", 0)                           /* when C is false: A = C and jumps by B */                     \
  X(OP_OR, "A B:jump C", 0)                            /* when C is true: A = C and jumps by B */                      \
  X(OP_NEG, "A B", SQ_OPF_RESULT)                      /* A = -B */                                                    \
  X(OP_NOT, "A B", SQ_OPF_RESULT)                      /* A = !B */                                                    \
  X(OP_BWNOT, "A B", SQ_OPF_RESULT)                    /* A = ~B */                                                    \
  X(OP_CLOSURE, "A B:int", 0)                          /* A = a closure of nested function B */                        \
  X(OP_YIELD, "A B C", 0)                              /* yields B (255: no value) from the running generator */       \
  X(OP_RESUME, "A B", 0)                               /* A = the value generator B yields next */                     \
  X(OP_PREFOREACH, "A B:jump C", SQ_OPF_FIXED_JUMP)    /* A's first element into C, C + 1; none: jumps by B */         \
  X(OP_POSTFOREACH, "A B:jump", SQ_OPF_FIXED_JUMP)     /* jumps by B when generator A has ended */                     \
  X(OP_FOREACH, "A B:jump C", SQ_OPF_FIXED_JUMP)       /* A's next element into C, C + 1 and jumps by B */             \
  X(OP_CLONE, "A B", SQ_OPF_RESULT)                    /* A = clone B */                                               \
  X(OP_TYPEOF, "A B", SQ_OPF_RESULT)                   /* A = typeof B */                                              \
  X(OP_PUSHTRAP, "A B:jump C D", 0)                    /* opens a catch at +B, error into A (D: of class C only) */    \
  X(OP_POPTRAP, "A", 0)                                /* closes the A innermost catches */                            \
  X(OP_THROW, "A", 0)                                  /* throws A */                                                  \
  X(OP_NEWSLOTA, "A B C D", 0)                         /* B[C] <- D, a static class member when A has bit 1 */         \
  X(OP_CLOSE, "B", 0)                                  /* closes the outer values of registers from B on */            \
  X(OP_NULLCOALESCE, "A B:jump C", SQ_OPF_FIXED_JUMP)  /* when C is not null: A = C and jumps by B */                  \
  X(OP_NULLCALL, "A B C D", 0)                         /* as OP_CALL, but a null callee gives null */                  \
  X(OP_LOADCALLEE, "A C D", 0)                         /* A = the running closure; C = D when C is not 0 */            \
  X(OP_SETCLASSDOC, "A B:int", 0)                      /* gives class A the docstring B */                             \
  X(OP_CHECKTYPE, "A B:mask", 0)                       /* raises an error unless the type of A fits the mask B */      \
  X(OP_FASTCALL, "A B C D", 0)                         /* as OP_CALL, a fast native called on the caller's stack */

enum SQOpcode : uint8_t
{
#define SQ_OPCODE_ENUM(name, operands, traits) name,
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

// The operands and traits of each opcode, for what derives from them at
// compile time.
struct SQOpcodeShape
{
  const char *operands;
  uint8_t traits;
};
inline constexpr SQOpcodeShape sq_opcode_shapes[SQ_OPCODE_COUNT] = {
#define SQ_OPCODE_SHAPE(name, operands, traits) {operands, traits},
  SQ_OPCODES(SQ_OPCODE_SHAPE)
#undef SQ_OPCODE_SHAPE
};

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
