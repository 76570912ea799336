// Text form of bytecode, for tests and debugging: one instruction per line
// with its index, name and the operands it uses, jump targets resolved.
#pragma once

#include "sqopcodes.h"
#include <string>

// Writes the text of literal `index` (a string literal quoted) into `out`.
using SqLiteralText = void (*)(void *ctx, int index, std::string &out);

// Appends the listing of `count` instruction words to `out`. Literal operands
// are rendered through `literal_text` when given, else as "#n".
void sq_disassemble(const SQInstruction *code, int count, std::string &out, SqLiteralText literal_text = nullptr,
  void *ctx = nullptr);
