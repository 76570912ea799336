// Questions about the shape of expressions and statements that the
// analyzer's checks share and that need nothing but the tree. The questions
// that need to know values (may it be null, what does it evaluate to) are
// members of CheckerVisitor.
#pragma once

#include "ast.h"

namespace SQCompilation
{

// Skips parentheses.
Expr *unwrapParens(Expr *e);

// Literals of one kind; false for no node.
bool isNullLiteral(const Expr *e);
bool isStringLiteral(const Expr *e);
// Skips parentheses and inline-constant marks.
Expr *stripWrappers(Expr *e);

bool isCompoundAssignOp(TreeOp op);
// A plain or compound assignment or an increment: a write of its target.
bool isModificationNode(const Node *n);
// The written target of such a node, else null.
Expr *modificationTarget(Node *n);

// Never null whatever the operands: arithmetic except modulo, comparisons,
// literals of containers and functions, a non-null literal.
bool cannotBeNull(Expr *e);
bool isBooleanResult(Expr *e);
bool isComparisonOp(TreeOp op);
bool bindsTighterThanNullCoalesce(TreeOp op);

// The Id that a chain of calls and accesses ends in, counted from the last
// null-safe link: after a test of a?.b.c() only a is known to be non-null.
// Null when the chain has no such Id.
Id *nullCheckedRoot(Expr *e);
bool hasNullSafeLink(Expr *e);

// A clone or a container literal, or a call (which may make one), directly
// or as a branch of '??' or of a ternary.
bool isMutableContainerExpr(Expr *e);

// return, throw, break or continue.
bool isTerminator(TreeOp op);
// An identifier of that name, parentheses skipped; false for no node.
bool isIdNamed(Expr *e, const char *name);

// False for a statement that leaves the block: return, throw, break,
// continue, or a block holding one directly.
bool statementFallsThrough(Statement *s);

// The function a declaration names: the FunctionExpr itself, or the one at
// the end of a chain of VarDecls each initialised by the next.
FunctionExpr *functionOfDeclaration(Node *n);

bool occursIn(Expr *e, Node *subtree);

// Target and value of an assignment statement, or of a single declaration
// with an initializer.
struct AssignmentParts
{
  Expr *target;
  Expr *value;
  Node *assignment;
};
bool assignmentParts(Statement *s, AssignmentParts &out);

IfStatement *firstNestedIf(Statement *s);
Statement *lastStatementOf(Statement *s);
Statement *unwrapSingleStatementBlocks(Statement *s);
Statement *lastNonEmptyStatement(Statement *s);

// The part of condition c (through '&&') equal to a, or null.
Expr *findEqualSubcondition(Expr *a, Expr *c);
// The first if of the else-if chain from s whose condition equals c.
IfStatement *findEqualElseIfCondition(Expr *c, Statement *s);

// No member has the name as a string key; false as soon as a member's key is
// computed, since that key could be the name.
bool tableLiteralLacksKey(TableExpr *t, const char *name);

} // namespace SQCompilation
