#include "var_scope.h"
#include "checker_visitor.h"

namespace SQCompilation
{

VarScope::VarScope(FunctionExpr *owner, VarScope *parent) :
  stamp(parent ? parent->stamp + 1 : 0), depth(parent ? parent->depth + 1 : 0), owner(owner), parent(parent)
{}

} // namespace SQCompilation
