// Checks that judge what a function returns against its name and its other
// returns, the name a function is stored under, cases of a switch that fall
// into the next one, braceless bodies laid out as if they had braces, loops
// that always end in their first iteration and writes that nothing reads.
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "function_ret_type_eval.h"
#include "helper_visitors.h"
#include "naming.h"
#include "node_equal.h"

#include <ctype.h>
#include <string.h>

namespace SQCompilation
{


static bool isAnonymousName(const char *name) { return !name || name[0] == '('; }

// Returning the same string, number or bool everywhere makes the result
// carry no information; null is the usual "nothing" and does not count.
static bool isRepeatableLiteral(Expr *e)
{
  if (e->op() != TO_LITERAL)
    return false;
  LiteralKind k = e->as<LiteralExpr>()->kind();
  return k == LK_STRING || k == LK_INT || k == LK_FLOAT || k == LK_BOOL;
}

static const char *stringLiteralText(Expr *e)
{
  if (e && e->op() == TO_LITERAL && e->as<LiteralExpr>()->kind() == LK_STRING)
    return e->as<LiteralExpr>()->asString();
  return nullptr;
}

static bool isIdentifierText(const char *s)
{
  if (!s || !(isalpha((unsigned char)s[0]) || s[0] == '_'))
    return false;
  for (const char *p = s + 1; *p; ++p)
    if (!(isalnum((unsigned char)*p) || *p == '_'))
      return false;
  return true;
}

// The expression of an expression statement that holds an assignment of one
// of the wanted kinds, else null.
static BinExpr *assignmentOfStatement(Statement *s, bool plainOnly)
{
  if (s->op() != TO_EXPR_STMT)
    return nullptr;
  Expr *e = s->as<ExprStatement>()->expression();
  if (e->op() != TO_ASSIGN && (plainOnly || !isCompoundAssignOp(e->op())))
    return nullptr;
  return e->as<BinExpr>();
}

// An anonymous function takes the name of the key or slot it is stored
// under, so that 'makeCtor = function() {...}' is judged by 'makeCtor'.
const char *CheckerVisitor::storedFunctionName(FunctionExpr *f)
{
  if (!isAnonymousName(f->name()))
    return f->name();
  for (size_t i = nodeStack.size(); i-- > 0;)
  {
    const NodeStackEntry &entry = nodeStack[i];
    if (entry.marker == NodeStackEntry::TABLE_MEMBER)
    {
      const TableMember *member = entry.member;
      if (member->value == f && member->key)
        return stringLiteralText(member->key);
    }
    else if (entry.node->op() == TO_NEWSLOT && entry.node->as<BinExpr>()->rhs() == f)
      return stringLiteralText(entry.node->as<BinExpr>()->lhs());
  }
  return nullptr;
}

void CheckerVisitor::checkFunctionReturns(FunctionExpr *f)
{
  if (muted)
    return;

  const char *name = storedFunctionName(f);
  uint32_t mask = FunctionReturnTypeEvaluator(this).evaluateFunction(f->body());

  FunctionExitValueCollector exits;
  f->body()->visit(&exits);
  if (exits.values.size() >= 2 && isRepeatableLiteral(exits.values[0]))
  {
    bool allSame = true;
    for (size_t i = 1; i < exits.values.size() && allSame; ++i)
      allSame = isRepeatableLiteral(exits.values[i]) && equalTrees(exits.values[0], exits.values[i]);
    if (allSame)
      report(f, DI_FUNCTION_RETURNS_SAME_VALUE);
  }

  bool reportedBool = false;
  if ((mask & ~(RET_NULL | RET_BOOL | RET_CALL_RESULT | RET_UNKNOWN)) && name && nameHasPrefix(name, boolResultPrefixes))
  {
    report(f->nameId() ? static_cast<Node *>(f->nameId()) : f, DI_NAMED_LIKE_RETURN_BOOL, name);
    reportedBool = true;
  }

  const uint32_t valueBits = RET_NUMBER | RET_STRING | RET_TABLE | RET_ARRAY | RET_FUNCTION | RET_UNKNOWN | RET_THROW | RET_CLASS;
  if ((mask & RET_NONE) && (mask & valueBits))
  {
    if (!(mask & RET_THROW))
      report(f, DI_ALL_PATHS_RETURN_VALUE);
    return;
  }

  uint32_t typeBits = mask & ~(RET_NONE | RET_NULL | RET_CALL_RESULT | RET_UNKNOWN | RET_THROW);
  if (typeBits & (typeBits - 1))
  {
    report(f, DI_RETURN_DIFFERENT_TYPES);
    return;
  }

  if (reportedBool || !(mask & RET_NONE) || !name)
    return;
  bool impliesResult = nameHasPrefix(name, boolResultPrefixes) || nameHasPrefix(name, resultPrefixes) ||
                       ((strstr(name, "_ctor") || strstr(name, "Ctor")) && strncmp(name, "set", 3) != 0);
  if (impliesResult)
    report(f, DI_NAMED_LIKE_MUST_RETURN_RESULT, name);
}

void CheckerVisitor::checkKeyAndFunctionName(Expr *key, Expr *value)
{
  if (muted || !key || !value)
    return;
  const char *keyName = nullptr;
  if (key->op() == TO_GETFIELD)
    keyName = key->as<GetFieldExpr>()->fieldName();
  else if (key->op() == TO_GETSLOT)
    keyName = stringLiteralText(key->as<GetSlotExpr>()->key());
  else
    keyName = stringLiteralText(key);
  if (!keyName || value->op() != TO_FUNCTION)
    return;
  FunctionExpr *f = value->as<FunctionExpr>();
  if (f->isLambda || isAnonymousName(f->name()) || !isIdentifierText(keyName))
    return;
  if (strcmp(keyName, f->name()) != 0)
    report(f, DI_KEY_AND_FUNCTION_NAME, keyName, f->name());
}

Statement *CheckerVisitor::caseFallThroughPoint(Statement *body)
{
  if (!body)
    return nullptr;
  FunctionReturnTypeEvaluator evaluator(this);
  bool returnsOnAllPaths = false;
  evaluator.evalStatement(body, returnsOnAllPaths);
  if (returnsOnAllPaths)
    return nullptr;
  if (body->op() == TO_BLOCK)
  {
    bool onlyEmpty = true;
    for (Statement *s : body->as<Block>()->statements())
      onlyEmpty = onlyEmpty && s->op() == TO_EMPTY;
    if (onlyEmpty)
      return nullptr;
  }
  Statement *last = body->op() == TO_BLOCK ? lastNonEmptyStatement(body) : body;
  // 'continue' leaves the switch as surely as 'break' does.
  if (!last || last->op() == TO_BREAK || last->op() == TO_CONTINUE)
    return nullptr;
  return body->op() == TO_BLOCK ? lastStatementOf(body) : body;
}

void CheckerVisitor::checkMissedBreak(SwitchStatement *s)
{
  if (muted)
    return;
  Statement *pending = nullptr;
  for (SwitchCase &c : s->cases())
  {
    if (pending)
      report(pending, DI_MISSED_BREAK);
    pending = caseFallThroughPoint(c.stmt);
  }
  if (pending && s->defaultCase().stmt)
    report(pending, DI_MISSED_BREAK);
}

void CheckerVisitor::checkSuspiciousFormatting(Statement *body, Statement *owner)
{
  if (muted || !body || body->op() != TO_BLOCK)
    return;
  ArenaList<Statement *> &statements = body->as<Block>()->statements();
  if (statements.size() != 1)
    return;
  Statement *only = statements[0];
  bool braceless = only->lineStart() == body->lineStart() && only->columnStart() == body->columnStart() &&
                   only->lineEnd() == body->lineEnd() && only->columnEnd() == body->columnEnd();
  if (!braceless)
    return;
  if (body->lineStart() == owner->lineStart() || body->columnStart() > owner->columnStart())
    return;
  // Within an if's branch (an else-if chain above all) the layout is the
  // enclosing if's business.
  size_t depth = nodeStack.size();
  if (depth >= 2)
    for (size_t i = depth - 2; i < depth; ++i)
      if (nodeStack[i].marker == NodeStackEntry::NODE && nodeStack[i].node->op() == TO_IF)
        return;
  report(body, DI_SUSPICIOUS_FORMATTING);
}

void CheckerVisitor::checkUnconditionalTerminator(LoopStatement *loop)
{
  if (muted)
    return;
  LoopTerminatorCollector collector;
  loop->body()->visit(&collector);
  if (collector.hasUnconditionalTerminator && !collector.hasConditionalContinue)
    report(collector.unconditionalTerminator, DI_UNCONDITIONAL_TERMINATED_LOOP,
      terminatorName(collector.unconditionalTerminator->op()));
}

// Whether a write of slot target T in statement j is made harmless by its
// key changing: the key modifies something itself, or a statement between
// the two writes modifies the key.
static bool slotKeyChanges(GetSlotExpr *target, ArenaList<Statement *> &statements, size_t from, size_t to)
{
  ModificationChecker keyModifies;
  target->key()->visit(&keyModifies);
  if (keyModifies.found)
    return true;
  for (size_t k = from + 1; k < to; ++k)
  {
    CheckModificationVisitor modifiesKey(target->key());
    statements[k]->visit(&modifiesKey);
    if (modifiesKey.found)
      return true;
  }
  return false;
}

void CheckerVisitor::checkAssignedTwice(Block *b)
{
  if (muted)
    return;
  ArenaList<Statement *> &statements = b->statements();
  for (size_t i = 0; i + 1 < statements.size(); ++i)
  {
    BinExpr *first = assignmentOfStatement(statements[i], false);
    if (!first)
      continue;
    Expr *target = first->lhs();
    for (size_t j = i + 1; j < statements.size(); ++j)
    {
      BinExpr *second = assignmentOfStatement(statements[j], true);
      if (!second)
      {
        AssignSeqTerminatorFinder finder(target);
        statements[j]->visit(&finder);
        if (finder.callFound || finder.useFound)
          break;
        continue;
      }
      if (!equalTrees(target, second->lhs()))
        continue;
      if (occursIn(target, second->rhs()))
        continue;
      if (target->op() == TO_GETSLOT && slotKeyChanges(target->as<GetSlotExpr>(), statements, i, j))
        continue;
      report(second, DI_ASSIGNED_TWICE);
    }
  }
}

} // namespace SQCompilation
