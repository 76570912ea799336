// A text-to-bytecode assembler for interpreter tests: the other direction
// of sq_disassemble. One statement per line; ';' starts a comment.
//
//   .params 3            parameters, `this` included (default 1)
//   .stack 8             frame slots (default: the highest register + 1)
//   .varparams           the last parameter collects the remaining arguments
//   .generator           a generator function
//   .name "f"            the function's name (default: anonymous)
//   .source "t.nut"      the source name (default "test.nut")
//   .literal 5 | 2.5 | "text" | null | true    the next literal
//   .masks 0xffffffff 0x2 ...                  one type mask per parameter
//   .outer local|outer|copy <src> "name"       the next outer variable
//   .default <slot>      the next default parameter's slot
//   .functions <n>       room for n nested prototypes (set by the test)
//   .local "name" <slot> <first> <last>        a local-variable record
//   .line <n>            the next instruction opens a line entry of line n
//   label:               a jump target
//   OP_NAME X=v ...      an instruction ("OP_" may be left out); operands
//                        A, B, C, D in any order, absent ones 0. Values:
//                        integers, floats for float operands, @label for
//                        jumps, 'c' for characters, x/y for register pairs.
//
// The cached member instructions get their zero cache word automatically.
#pragma once

#include <sqfuncproto.h>

#include <string>

// The prototype, or null with the reason (and line) in *error.
SQFunctionProto *sq_test_assemble(SQSharedState *ss, const char *text, std::string *error);
