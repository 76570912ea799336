// One-line S-expression text of a syntax tree, for tests and debugging:
// (KIND fields... children...).
#pragma once

#include "ast.h"

#include <string>

namespace SQCompilation
{

std::string dumpAst(Node *n);

} // namespace SQCompilation
