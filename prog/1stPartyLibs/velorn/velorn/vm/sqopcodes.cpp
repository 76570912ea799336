/*
 * Expands the shared opcode table into an array of names indexed by opcode number; both lookups
 * return null past the last opcode.
 */
#include "sqopcodes.h"

namespace
{
constexpr const char *OPCODE_NAMES[] = {
#define SQ_OPCODE_NAME(name, operands, traits) #name,
  SQ_OPCODES(SQ_OPCODE_NAME)
#undef SQ_OPCODE_NAME
};
} // namespace

const char *sq_opcode_name(unsigned op) { return op < SQ_OPCODE_COUNT ? OPCODE_NAMES[op] : nullptr; }
const char *sq_opcode_operands(unsigned op) { return op < SQ_OPCODE_COUNT ? sq_opcode_shapes[op].operands : nullptr; }
