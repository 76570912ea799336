/*
 * Keeps track of what each name and field path of a script holds while its syntax tree is walked.
 * analyze() opens the root scope, fills it with the host's bindings and starts the walk;
 * declarations then add values to the current scope, and assignments, increments and calls update
 * or forget them. Lookups go from the current scope outwards, and evaluate() follows stored
 * expressions from there. Stamps on values show whether a copy still matches its source. Writes
 * are also noted in the current function's summary, which later tells a call of that function
 * which variables to forget. Creating a value reads currentScope, so a scope must be open first.
 */
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "helper_visitors.h"
#include "node_equal.h"

#include <sqtable.h>

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>

namespace SQCompilation
{

// The shared null literal serves as the value of variables declared without an initializer.
CheckerVisitor::CheckerVisitor(SQCompilationContext &ctx, SQVM *vm) :
  _ctx(ctx), vm(vm), arena(ctx.getArena()), externalValues(ctx.getArena()), nullLiteral(LiteralExpr::makeNull(arena))
{}

// The external values were built by placement new in arena memory, so no delete will run their
// destructors. Each holds a counted reference to a script object that has to be released here.
CheckerVisitor::~CheckerVisitor()
{
  for (ExternalValue *ev : externalValues)
    ev->~ExternalValue();
}

// The root scope is a local object, so currentScope is valid only during this call and is cleared
// at the end. Bindings are optional; anything but a table is ignored.
void CheckerVisitor::analyze(Block *rootBlock, const SQObjectPtr *bindings)
{
  KVL_ASSERTF(!currentScope, "the pass is entered once");
  VarScope rootScope(nullptr, nullptr);
  currentScope = &rootScope;
  root = rootBlock;

  if (bindings && sq_type(*bindings) == OT_TABLE)
  {
    int64_t line, column, width;
    SQCompilationContext::nodePosition(rootBlock, line, column, width);
    SQObjectPtr pos, key, val;
    // Next() returns the position to go on from, and a negative number after the last entry.
    for (SQInteger next; (next = _table(*bindings)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
    {
      // Only a string key can be referred to by name in the script.
      if (sq_type(key) != OT_STRING)
        continue;
      SymbolInfo *info = newSymbolInfo(nullptr, SK_IMPORT, false, nullptr);
      ValueRef *v = newValueRef(info);
      v->state = VALUE_INITIAL;
      // A binding has no place in the source, so it gets the root block's position.
      v->externalValue = storeExternalValue(val, line, column, width);
      if (sq_type(val) == OT_NULL)
        v->flagsPositive |= NULL_FLAG;
      // the key's characters live in the table, which outlives the pass
      rootScope.declare(_stringval(key), v);
    }
  }

  rootBlock->visit(this);
  currentScope = nullptr;
}

// Does not look at muted itself; report() and reportAt() have to test it before they come here.
void CheckerVisitor::vReport(int64_t line, int64_t column, int64_t width, int diagId, va_list args)
{
  _ctx.vReportDiagnostic(diagId, line, column, width, args);
}

// Takes the position from the node. While the pass is muted nothing is reported, so code can be
// walked only for its effect on the values.
void CheckerVisitor::report(const Node *n, int diagId, ...)
{
  if (muted)
    return;
  int64_t line, column, width;
  SQCompilationContext::nodePosition(n, line, column, width);
  va_list a;
  va_start(a, diagId);
  vReport(line, column, width, diagId, a);
  va_end(a);
}

void CheckerVisitor::reportAt(int64_t line, int64_t column, int64_t width, int diagId, ...)
{
  if (muted)
    return;
  va_list a;
  va_start(a, diagId);
  vReport(line, column, width, diagId, a);
  va_end(a);
}

SymbolInfo *CheckerVisitor::newSymbolInfo(void *declarator, SymbolKind kind, bool used, VarScope *ownerScope)
{
  return arena->make<SymbolInfo>(SymbolInfo{declarator, kind, true, used, ownerScope});
}

// The new value starts as assigned, without an expression, and carries the current scope's stamp.
// Callers set the state that fits right afterwards.
ValueRef *CheckerVisitor::newValueRef(SymbolInfo *info)
{
  return arena->make<ValueRef>(
    ValueRef{info, VALUE_ASSIGNED, nullptr, nullptr, currentScope->stamp, nullptr, -1, false, nullptr, 0, 0});
}

ExternalValue *CheckerVisitor::storeExternalValue(const SQObject &value, int64_t line, int64_t column, int64_t width)
{
  ExternalValue *ev = new (arena->allocate(sizeof(ExternalValue))) ExternalValue{SQObjectPtr(value), line, column, width};
  externalValues.push_back(ev);
  return ev;
}

// Makes a value for a script object that belongs to no name: its symbol has no declarator and no
// owner scope, and it is not declared anywhere here.
ValueRef *CheckerVisitor::newExternalValueRef(const SQObject &value, const Node *at)
{
  int64_t line, column, width;
  SQCompilationContext::nodePosition(at, line, column, width);
  ValueRef *v = newValueRef(newSymbolInfo(nullptr, SK_SYNTHETIC, false, nullptr));
  v->state = VALUE_INITIAL;
  v->externalValue = storeExternalValue(value, line, column, width);
  if (sq_type(value) == OT_NULL)
    v->flagsPositive |= NULL_FLAG;
  return v;
}

// Gives a field or slot access a value of its own, so that facts such as "not null here" can be
// attached to it and found by a later access of the same form.
void CheckerVisitor::declareCheckedAccess(Expr *e)
{
  e = unwrapParens(e);
  TreeOp op = e->op();
  if (op != TO_GETFIELD && op != TO_SETFIELD && op != TO_GETSLOT && op != TO_SETSLOT)
    return;
  // An access that calls or writes something may give another result each time, so nothing learned
  // of it would last. One that already has a value keeps it.
  CallExistsChecker calls;
  e->visit(&calls);
  ModificationChecker writes;
  e->visit(&writes);
  if (calls.found || writes.found || findValueByPath(e))
    return;
  // The path may lie in this local buffer, while the scope keeps its key, hence the copy into the
  // arena.
  char buf[kPathBufferSize];
  const char *path = pathText(e, buf);
  const char *key;
  if (path)
    key = arena->copyString(path);
  else
  {
    // An access such as 'a[i]' has no dotted name. The node's address makes its key unique, and
    // findValueByPath() finds the entry by comparing expressions instead.
    char own[64];
    snprintf(own, sizeof(own), "$nullable.%p", static_cast<void *>(e));
    key = arena->copyString(own);
  }
  ValueRef *v = newValueRef(newSymbolInfo(nullptr, SK_VARIABLE, false, currentScope));
  // The stored expression is the access itself, kept for comparison only. The unknown state stops
  // evaluate() from following it.
  v->state = VALUE_UNKNOWN;
  v->expression = e;
  declareSymbol(key, v);
}

// ---- lookup

ValueRef *CheckerVisitor::findValueByName(const char *name) const
{
  // The name is hashed once for all scopes. The innermost declaration wins, so a local hides an
  // outer name.
  HashedName key(name);
  for (VarScope *s = currentScope; s; s = s->parent)
    if (ValueRef *v = s->find(key))
      return v;
  return nullptr;
}

// No real dotted name comes near this; a longer one counts as none, since a
// script made of one long field chain would otherwise have its name built
// anew at every link (quadratic time and arena memory).
static constexpr int32_t kMaxPathLength = 1024;

// Computes the length of a dotted name without writing it, or -1 where there is none. 'a.bc' takes
// 1 + 2 for the field and 1 for the name, 4 in all; a field x of the root table becomes "::.x",
// also 4.
int32_t CheckerVisitor::pathLength(Expr *e) const
{
  int32_t length = 0;
  for (; e->op() == TO_GETFIELD; e = static_cast<GetFieldExpr *>(e)->receiver())
  {
    length += 1 + int32_t(strlen(static_cast<GetFieldExpr *>(e)->fieldName()));
    // Testing inside the loop stops a very long chain early and keeps the sum from overflowing.
    if (length > kMaxPathLength)
      return -1;
  }
  switch (e->op())
  {
    case TO_ID: length += int32_t(strlen(static_cast<Id *>(e)->name())); break;
    case TO_ROOT_TABLE_ACCESS: length += 2; break;
    default: return -1;
  }
  return length > kMaxPathLength ? -1 : length;
}

// Writes e's dotted name at out; returns the end of what was written.
static char *writePath(Expr *e, char *out)
{
  // There is no bounds check, so out must have the room pathLength() computed, and e must be of a
  // form it accepted. Its limit also bounds the recursion, as each link adds at least one
  // character.
  switch (e->op())
  {
    case TO_ID: {
      const char *n = static_cast<Id *>(e)->name();
      size_t l = strlen(n);
      memcpy(out, n, l);
      return out + l;
    }
    case TO_ROOT_TABLE_ACCESS:
      out[0] = ':';
      out[1] = ':';
      return out + 2;
    case TO_GETFIELD: {
      GetFieldExpr *f = static_cast<GetFieldExpr *>(e);
      out = writePath(f->receiver(), out);
      *out++ = '.';
      size_t l = strlen(f->fieldName());
      memcpy(out, f->fieldName(), l);
      return out + l;
    }
    default: KVL_FATAL("a dotted name of node kind %d", int(e->op())); return out;
  }
}

// The buffer needs length + 1 bytes, the last for the terminator.
void CheckerVisitor::buildPath(Expr *e, int32_t length, char *out) const
{
  char *end = writePath(e, out);
  KVL_ASSERTF(end - out == length, "the written dotted name is as long as computed");
  *end = 0;
}

// Short names go into the caller's buffer and longer ones into the arena. The result may therefore
// die with buf, and whoever keeps it must copy it.
const char *CheckerVisitor::pathText(Expr *e, char (&buf)[kPathBufferSize]) const
{
  int32_t len = pathLength(e);
  if (len < 0)
    return nullptr;
  char *out = len < kPathBufferSize ? buf : static_cast<char *>(arena->allocate(size_t(len) + 1));
  buildPath(e, len, out);
  return out;
}

ValueRef *CheckerVisitor::findValueByPath(Expr *e) const
{
  e = unwrapParens(e);
  // the most common path: a name is its own path
  if (e->op() == TO_ID)
    return pathLength(e) < 0 ? nullptr : findValueByName(static_cast<Id *>(e)->name());
  char buf[kPathBufferSize];
  if (const char *path = pathText(e, buf))
    return findValueByName(path);
  if (!e->isAccessExpr())
    return nullptr;
  NodeEqualChecker equal;
  ValueRef *found = nullptr;
  // What is left has no dotted name, such as 'a[i]'. It is compared by structure with the accesses
  // that declareCheckedAccess() registered, innermost scope first.
  for (VarScope *s = currentScope; s && !found; s = s->parent)
    s->findUnknownAccess([&](const char *, ValueRef *v) {
      if (equal.check(v->expression, e))
        found = v;
      return found != nullptr;
    });
  return found;
}

// A value tied to this very node comes before one found by its name or path.
ValueRef *CheckerVisitor::findValueForExpr(Expr *e) const
{
  e = unwrapParens(e);
  auto it = exprValues.find(e);
  if (it != exprValues.end())
    return it->second;
  return findValueByPath(e);
}

// Follows stored expressions until one has no further known value, and returns that one. An
// external value ends the walk, since it has no expression to go on with. stamp receives the stamp
// of the last value followed and is left alone if no step was taken.
Expr *CheckerVisitor::evaluate(Expr *e, int32_t &stamp) const
{
  VisitedNodes visited;
  for (;;)
  {
    e = unwrapParens(e);
    // Values can refer to each other in a circle; the first node seen twice is returned.
    if (!visited.insert(e))
      return e;
    ValueRef *v = findValueForExpr(e);
    if (!v || (v->state != VALUE_ASSIGNED && v->state != VALUE_INITIAL) || v->externalValue || !v->expression)
      return e;
    // a copy of an Id means nothing once its source was written again
    if (e->op() == TO_ID && v->aliasOf && v->aliasOf->stamp != v->aliasStamp)
      return e;
    stamp = v->stamp;
    e = v->expression;
  }
}

Expr *CheckerVisitor::evaluate(Expr *e) const
{
  int32_t stamp = -1;
  return evaluate(e, stamp);
}

// ---- declarations

const char *CheckerVisitor::normalizeName(const char *name) const
{
  // Drops underscores and lowers the case, so "max_Count" and "maxCount" both become "maxcount".
  // The result is never longer than the name, so its size is enough. The cast keeps characters
  // above 127 from reaching tolower() as negative numbers.
  size_t len = strlen(name);
  char *out = static_cast<char *>(arena->allocate(len + 1));
  char *p = out;
  for (const char *c = name; *c; c++)
    if (*c != '_')
      *p++ = char(tolower(uint8_t(*c)));
  *p = 0;
  return out;
}

void CheckerVisitor::declareSymbol(const char *name, ValueRef *v) { currentScope->declare(name, v); }

// The initializer is evaluated before the new name is declared, so in 'local x = x' the right side
// still means the outer x.
void CheckerVisitor::declareVar(VarDecl *d)
{
  SymbolInfo *info = newSymbolInfo(d, d->isAssignable() ? SK_VARIABLE : SK_BINDING, false, currentScope);
  ValueRef *v = newValueRef(info);
  Expr *init = d->initializer();
  Expr *evaluated = init ? evaluate(init) : nullptr;
  ValueRef *initValue = init ? findValueForExpr(init) : nullptr;
  if (initValue && initValue->externalValue)
    v->externalValue = initValue->externalValue;
  // The initializer of a destructured variable is the container it is taken from, so the
  // variable's own value is unknown.
  if (d->isDestructured())
    v->state = VALUE_UNKNOWN;
  else
  {
    v->state = VALUE_INITIAL;
    v->expression = init ? evaluated : nullLiteral;
  }
  // A plain copy of a name takes over what is known of its null-ness. The source's stamp is noted
  // so that a later write to the source can be told from the state copied here.
  if (init && unwrapParens(init)->op() == TO_ID && initValue)
  {
    v->flagsPositive = initValue->flagsPositive;
    v->flagsNegative = initValue->flagsNegative;
    v->aliasOf = initValue;
    v->aliasStamp = initValue->stamp;
  }
  if (isNullLiteral(evaluated) || (!init && !d->isDestructured()))
  {
    v->flagsPositive |= NULL_FLAG;
    v->flagsNegative &= ~NULL_FLAG;
  }
  declValues[d] = v;
  declareSymbol(d->name(), v);
}

// The value is up to the caller, so it stays unknown; only a null default is taken as a sign that
// null may come. A vararg parameter counts as used from the start.
void CheckerVisitor::declareParam(ParamDecl *p)
{
  ValueRef *v = newValueRef(newSymbolInfo(p, SK_PARAMETER, p->isVararg(), currentScope));
  v->state = VALUE_UNKNOWN;
  if (p->hasDefaultValue() && isNullLiteral(unwrapParens(p->defaultValue())))
    v->flagsPositive |= NULL_FLAG;
  // Names are collected in normalized form, and not on a muted walk, which would add them again.
  if (!muted && currentInfo)
    currentInfo->paramNames.push_back(normalizeName(p->name()));
  declareSymbol(p->name(), v);
}

// Keeps the constant's expression, so evaluate() can look through the name. A global constant
// starts as used, since its readers may be outside this script.
void CheckerVisitor::declareConst(ConstDecl *c)
{
  ValueRef *v = newValueRef(newSymbolInfo(c, SK_CONST, c->isGlobal(), currentScope));
  v->state = VALUE_INITIAL;
  v->expression = c->value();
  declareSymbol(c->name(), v);
}

// The enum's name has no value to follow, hence the declared state; the values belong to its
// members.
void CheckerVisitor::declareEnum(EnumDecl *e)
{
  ValueRef *v = newValueRef(newSymbolInfo(e, SK_ENUM, e->isGlobal(), currentScope));
  v->state = VALUE_DECLARED;
  declareSymbol(e->name(), v);
}

void CheckerVisitor::declareEnumConst(EnumDecl *e, EnumConst &c)
{
  // The key has the form writePath() gives a field access, so 'Color.Red' in the script finds the
  // member by its path. That name takes 5 + 1 + 3 = 9 characters, and one more byte for the
  // terminator.
  size_t len = strlen(e->name()) + 1 + strlen(c.id);
  char *key = static_cast<char *>(arena->allocate(len + 1));
  snprintf(key, len + 1, "%s.%s", e->name(), c.id);
  ValueRef *v = newValueRef(newSymbolInfo(&c, SK_ENUM_CONST, e->isGlobal(), currentScope));
  v->state = VALUE_INITIAL;
  v->expression = c.val;
  declareSymbol(key, v);
}

// The name goes into the enclosing scope given by the caller, which need not be the current one.
// It starts as used.
void CheckerVisitor::declareFunctionName(FunctionExpr *f, VarScope *enclosing)
{
  ValueRef *v = newValueRef(newSymbolInfo(f, SK_FUNCTION, true, enclosing));
  v->state = VALUE_DECLARED;
  enclosing->declare(f->name(), v);
}

void CheckerVisitor::declareException(Id *id)
{
  ValueRef *v = newValueRef(newSymbolInfo(id, SK_EXCEPTION, false, currentScope));
  v->state = VALUE_UNKNOWN;
  declareSymbol(id->name(), v);
}

// The value changes with each round, so it is unknown. The separate kind keeps it apart from
// ordinary variables when calls invalidate those.
void CheckerVisitor::declareIterationVariable(VarDecl *d)
{
  ValueRef *v = newValueRef(newSymbolInfo(d, SK_ITERATION_VARIABLE, false, currentScope));
  v->state = VALUE_UNKNOWN;
  declareSymbol(d->name(), v);
}

// ---- reads and writes

static bool isAssignmentOp(TreeOp op) { return op == TO_ASSIGN || (op >= TO_PLUSEQ && op <= TO_MODEQ); }

// Called for each name met, including one on the left of an assignment. The node on top of the
// stack, taken as the parent, decides whether it is a read, a write or both.
void CheckerVisitor::recordRead(Id *id)
{
  ValueRef *v = findValueByName(id->name());
  if (!v)
    return;
  Node *parent = nullptr;
  if (!nodeStack.empty() && nodeStack.back().marker == NodeStackEntry::NODE)
  {
    parent = nodeStack.back().node;
    if (parent->op() == TO_EXPR_STMT)
      parent = static_cast<ExprStatement *>(parent)->expression();
    if (!parent->isExpression())
      parent = nullptr;
  }
  SymbolInfo *info = v->info;
  // Saved before the branch below sets the flag, because the end of the method asks about the
  // write before this one.
  bool wasAssigned = v->assigned;
  bool compound = false;
  if (parent && isAssignmentOp(parent->op()) && static_cast<BinExpr *>(parent)->lhs() == id)
  {
    ExistsChecker inValue(id);
    static_cast<BinExpr *>(parent)->rhs()->visit(&inValue);
    // A new write must not hide that the old value was used. The symbol counts as used if it was
    // read since the last write, or if the new value itself mentions it, as in 'x = x + 1'.
    info->used = info->used || info->readSinceWrite || inValue.found;
    v->assigned = true;
    v->assignScope = currentScope;
    v->assignDepth = currentScope->depth;
    info->readSinceWrite = false;
    if (parent->op() == TO_ASSIGN)
      return;
    // A compound assignment reads the old value and stores a new one, so it goes on to the read
    // part below.
    compound = true;
  }
  info->used = true;
  if (wasAssigned)
  {
    info->readSinceWrite = true;
    // A read settles the pending write. After 'x += 1' the flag stays set, because the result it
    // stored has not been read yet.
    v->assigned = compound;
  }
}

// Handles a name as the target and does nothing for fields and slots. An undeclared name gets a
// variable in the current scope, so that later reads find its value.
void CheckerVisitor::recordAssignment(BinExpr *assignment)
{
  Expr *target = assignment->lhs();
  if (target->op() != TO_ID)
    return;
  const char *name = static_cast<Id *>(target)->name();
  ValueRef *v = findValueByName(name);
  if (!v)
  {
    v = newValueRef(newSymbolInfo(nullptr, SK_VARIABLE, false, currentScope));
    declareSymbol(name, v);
    if (currentInfo)
      currentInfo->addModification(name, currentScope->owner);
  }
  Expr *value = assignment->rhs();
  ValueRef *source = findValueForExpr(value);
  v->expression = value;
  v->state = VALUE_ASSIGNED;
  v->externalValue = source ? source->externalValue : nullptr;
  // The old flags described the previous value and have to go before the new one is judged.
  v->flagsPositive = v->flagsNegative = 0;
  v->assigned = true;
  v->assignScope = currentScope;
  v->assignDepth = currentScope->depth;
  // Copies compare the stamp they noted with this one to see whether they are out of date.
  v->stamp = currentScope->stamp;
  if (isPotentiallyNullable(value))
    v->flagsPositive |= NULL_FLAG;
}

// The value of a written path and the summary's record of the write; null
// when the path has no value.
ValueRef *CheckerVisitor::recordPathWrite(Expr *target)
{
  char buf[kPathBufferSize];
  const char *path = pathText(target, buf);
  if (!path)
    return nullptr;
  ValueRef *v = findValueByName(path);
  if (!v)
    return nullptr;
  // The summary keeps the path longer than the local buffer lives, so it is copied. A symbol
  // without an owner scope, such as a host binding, is recorded with no owner.
  if (currentInfo)
    currentInfo->addModification(arena->copyString(path), v->info->ownerScope ? v->info->ownerScope->owner : nullptr);
  return v;
}

// The result of 'x += y' is not computed. A variable's value becomes unknown, while other kinds
// keep their expression; the null flags and the stamp are renewed for both.
void CheckerVisitor::recordCompoundAssignment(BinExpr *assignment)
{
  ValueRef *v = recordPathWrite(assignment->lhs());
  if (!v)
    return;
  if (v->info->kind == SK_VARIABLE)
  {
    v->state = VALUE_UNKNOWN;
    v->expression = nullptr;
    v->externalValue = nullptr;
  }
  v->flagsPositive = v->flagsNegative = 0;
  v->stamp = currentScope->stamp;
}

void CheckerVisitor::recordIncrement(IncExpr *inc)
{
  ValueRef *v = recordPathWrite(inc->argument());
  if (!v)
    return;
  v->expression = nullptr;
  // evaluate() follows only assigned and initial values, so it stops at this name from now on.
  v->state = VALUE_MULTIPLE;
  v->flagsPositive = v->flagsNegative = 0;
}

// A callee with a known value costs only the variables that its function is known to write.
// Anything else, such as the result of another call, could write whatever is in reach, so all
// variables are forgotten.
void CheckerVisitor::invalidateAfterCall(CallExpr *call)
{
  Expr *callee = unwrapParens(call->callee());
  ValueRef *v = nullptr;
  if (callee->op() == TO_ID || callee->op() == TO_GETFIELD)
    v = findValueByPath(callee);
  if (v)
    invalidateModifiedBy(v);
  else
    invalidateAll();
}

// Also notes the write in the summary of the function being walked. That way a function that calls
// another passes the inner one's writes on to its own callers.
void CheckerVisitor::forgetWrittenVariable(ValueRef *v, const char *name, FunctionExpr *owner)
{
  if (currentInfo)
    currentInfo->addModification(name, owner);
  v->forget();
}

void CheckerVisitor::invalidateModifiedBy(ValueRef *callee)
{
  // An external function has no summary here, so it is treated as able to change everything.
  if (callee->externalValue)
  {
    invalidateAll();
    return;
  }
  if (callee->state != VALUE_ASSIGNED && callee->state != VALUE_INITIAL)
    return;
  const FunctionSummary *summary = findFunctionSummary(callee->expression);
  if (!summary)
    return;
  for (const FunctionSummary::Modification &m : summary->modifications)
  {
    // The summary names variables by their owning function. If that function has no scope in the
    // current chain, its variables cannot be seen from here and need no update.
    VarScope *s = currentScope->findByOwner(m.owner);
    if (!s)
      continue;
    ValueRef *v = s->find(m.name);
    // Bindings and constants cannot be assigned again, so they keep what is known of them.
    if (v && v->info->kind == SK_VARIABLE)
      forgetWrittenVariable(v, m.name, m.owner);
  }
}

// Goes through the whole scope chain outwards. Each write is recorded under the owner of the scope
// it was found in, so that a later call can match the name to the right function. Names handed
// over without a value have nothing to forget and are only recorded.
void CheckerVisitor::invalidateAll()
{
  for (VarScope *s = currentScope; s; s = s->parent)
    s->forEachVariable([&](const char *name, ValueRef *v) { forgetWrittenVariable(v, name, s->owner); },
      [&](const char *name) {
        if (currentInfo)
          currentInfo->addModification(name, s->owner);
      });
}

} // namespace SQCompilation
