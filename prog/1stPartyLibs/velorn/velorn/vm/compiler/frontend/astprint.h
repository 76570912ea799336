// Prints a syntax tree back as velorn source that parses into an equal tree
// (parentheses and empty statements aside: operands that are operators are
// always parenthesised and every statement ends with a semicolon).
#pragma once

#include "ast.h"

#include <string>

namespace SQCompilation
{

std::string printAst(Node *n);

} // namespace SQCompilation
