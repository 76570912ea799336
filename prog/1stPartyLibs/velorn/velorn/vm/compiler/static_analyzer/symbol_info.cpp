/*
 * Turns symbol kinds into display names, picks the node where a diagnostic about a symbol stands,
 * and gathers the outer names a function writes without repeats.
 */
#include "symbol_info.h"

#include <string.h>

namespace SQCompilation
{

const char *symbolKindName(SymbolKind k)
{
  // Indexed by SymbolKind, so a new kind needs its text at the same position.
  static const char *const names[] = {"exception", "function", "class", "table",
    "variable", "binding", "const", "enum", "enum const", "parameter", "iteration variable", "import", "synthetic"};
  if (int(k) < 0 || size_t(k) >= sizeof(names) / sizeof(names[0]))
    return "<unknown>";
  return names[k];
}

Node *SymbolInfo::location() const
{
  switch (kind)
  {
    case SK_IMPORT:
    case SK_SYNTHETIC: return nullptr;
    case SK_ENUM_CONST: return enumConst() ? enumConst()->val : nullptr;
    case SK_FUNCTION: {
      Node *n = declNode();
      if (n && n->op() == TO_FUNCTION && static_cast<FunctionExpr *>(n)->nameId())
        return static_cast<FunctionExpr *>(n)->nameId();
      return n;
    }
    case SK_VARIABLE:
    case SK_BINDING:
    case SK_ITERATION_VARIABLE: {
      Node *n = declNode();
      if (n && n->op() == TO_VAR && static_cast<VarDecl *>(n)->nameId())
        return static_cast<VarDecl *>(n)->nameId();
      return n;
    }
    default: return declNode();
  }
}

void FunctionSummary::addModification(const char *name, FunctionExpr *modOwner)
{
  // Owners are compared by identity and names by bytes, so same-named variables of two different
  // functions stay two entries, while a second write to one variable adds nothing.
  for (const Modification &m : modifications)
    if (m.owner == modOwner && strcmp(m.name, name) == 0)
      return;
  modifications.push_back({modOwner, name});
}

void FunctionSummary::joinModifications(const FunctionSummary *child)
{
  for (const Modification &m : child->modifications)
    if (m.owner != declaration)
      addModification(m.name, m.owner);
}

} // namespace SQCompilation
