// What the analyzer's main pass knows of one declared name and of one
// function: the declaring node, the kind of symbol, whether it was read,
// and which outer names a function writes. Every record lives in the
// analysis arena and dies with it.
#pragma once

#include "ast.h"

#include <stdint.h>

namespace SQCompilation
{

class VarScope;

// The kinds of declared names; the display names are what messages print.
enum SymbolKind : int32_t
{
  SK_EXCEPTION = 0,
  SK_FUNCTION,
  SK_CLASS,
  SK_TABLE,
  SK_VARIABLE,
  SK_BINDING,
  SK_CONST,
  SK_ENUM,
  SK_ENUM_CONST,
  SK_PARAMETER,
  SK_ITERATION_VARIABLE,
  SK_IMPORT,
  SK_SYNTHETIC,
};

// "<unknown>" for a value outside the enumeration.
const char *symbolKindName(SymbolKind k);

// An imported name as written in its import statement.
struct ImportRecord
{
  int64_t line, column;
  const char *name;
};

struct SymbolInfo
{
  // The declaring node: a VarDecl, ParamDecl, ConstDecl, EnumDecl,
  // FunctionExpr or a catch clause's Id; for SK_IMPORT an ImportRecord, for
  // SK_ENUM_CONST the EnumConst entry. Null for names that enter by
  // assignment, for bindings of the compile call and for synthetic values.
  void *declarator;
  SymbolKind kind;
  bool readSinceWrite; // the value last written has been read
  bool used;           // the name has been read at all
  VarScope *ownerScope;

  Node *declNode() const { return kind == SK_IMPORT || kind == SK_ENUM_CONST ? nullptr : static_cast<Node *>(declarator); }
  const ImportRecord *importRecord() const { return kind == SK_IMPORT ? static_cast<ImportRecord *>(declarator) : nullptr; }
  const EnumConst *enumConst() const { return kind == SK_ENUM_CONST ? static_cast<EnumConst *>(declarator) : nullptr; }

  // The node at which diagnostics about the symbol stand, or null (imports,
  // synthetic values, names without a declaring node).
  Node *location() const;
};

struct FunctionSummary
{
  // An outer name the function (or a function nested in it) writes, with the
  // owner of the scope that declares it.
  struct Modification
  {
    FunctionExpr *owner;
    const char *name;
  };

  FunctionSummary(Arena *a, FunctionExpr *owner, FunctionExpr *declaration) :
    owner(owner), modifications(a), declaration(declaration), paramNames(a)
  {}

  // Appends the pair unless an equal one (same owner, same name) is there.
  void addModification(const char *name, FunctionExpr *owner);
  // Takes over a nested function's writes when its visit ends. Writes of
  // this function's own locals stay behind: no caller of this function can
  // see them.
  void joinModifications(const FunctionSummary *child);

  FunctionExpr *owner; // the function enclosing the declaration, null at root level
  ArenaVector<Modification> modifications;
  FunctionExpr *declaration;
  ArenaVector<const char *> paramNames; // normalised: no underscores, lower case
};

} // namespace SQCompilation
