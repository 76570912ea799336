#include "sqopcodes.h"

namespace
{
struct OpcodeInfo
{
  const char *name;
  const char *operands;
};
constexpr OpcodeInfo OPCODES[] = {
#define SQ_OPCODE_INFO(name, operands) {#name, operands},
  SQ_OPCODES(SQ_OPCODE_INFO)
#undef SQ_OPCODE_INFO
};
} // namespace

const char *sq_opcode_name(unsigned op) { return op < SQ_OPCODE_COUNT ? OPCODES[op].name : nullptr; }
const char *sq_opcode_operands(unsigned op) { return op < SQ_OPCODE_COUNT ? OPCODES[op].operands : nullptr; }
