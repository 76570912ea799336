// Kinds of instructions that the merging append, the optimizer and their
// tests treat alike.
#pragma once

#include <sqopcodes.h>

namespace SQCompilation
{

// Jumps whose offset is in arg1.
inline bool isJumpWithArg1(unsigned op)
{
  switch (op)
  {
    case OP_JMP:
    case OP_JCMP:
    case OP_JCMPK:
    case OP_JZ:
    case OP_AND:
    case OP_OR:
    case OP_PREFOREACH:
    case OP_POSTFOREACH:
    case OP_FOREACH:
    case OP_PUSHTRAP:
    case OP_NULLCOALESCE: return true;
    default: return false;
  }
}

// The jumps whose offset may be redirected through an unconditional jump;
// a loop step or a null-coalescing read has a fixed target.
inline bool isThreadableJump(unsigned op)
{
  switch (op)
  {
    case OP_JMP:
    case OP_JCMP:
    case OP_JCMPK:
    case OP_JZ:
    case OP_AND:
    case OP_OR:
    case OP_PUSHTRAP: return true;
    default: return false;
  }
}

// The compare-and-jump byte forms, whose 8-bit offset is in arg0.
inline bool isJumpWithArg0(unsigned op) { return op == OP_JCMPI || op == OP_JCMPF; }

// Instructions whose only effect is their result in arg0, so a following
// move out of a temporary they wrote can take their place.
inline bool isDataWriter(unsigned op)
{
  switch (op)
  {
    case OP_LOAD:
    case OP_LOADINT:
    case OP_LOADFLOAT:
    case OP_GETK:
    case OP_GET:
    case OP_LOADBOOL:
    case OP_CMP:
    case OP_NEG:
    case OP_NOT:
    case OP_BWNOT:
    case OP_CLONE:
    case OP_TYPEOF: return true;
    default: return op >= OP_ADD && op <= OP_BITW;
  }
}

} // namespace SQCompilation
