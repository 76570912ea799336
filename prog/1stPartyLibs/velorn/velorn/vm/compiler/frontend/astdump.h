// One-line S-expression text of a syntax tree, for tests and debugging:
// (KIND fields... children...).
#pragma once

#include "ast.h"

#include <string>

namespace SQCompilation
{

// normalized leaves out parentheses, empty statements and generated function
// names, which a printed and re-parsed tree does not keep.
std::string dumpAst(Node *n, bool normalized = false);

} // namespace SQCompilation
