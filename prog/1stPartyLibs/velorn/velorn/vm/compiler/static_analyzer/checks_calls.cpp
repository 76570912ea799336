// Checks of calls: argument counts against what the callee accepts,
// arguments that look swapped, callees that may be one of two functions of
// different arity, equal arguments of min/max/clamp, type names compared
// with type() and typeof, repeated persist ids, and modifying methods called
// on a temporary object.
#include "checker_visitor.h"
#include "expr_predicates.h"
#include "naming.h"
#include "node_equal.h"

#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>
#include <sqstring.h>

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace SQCompilation
{

namespace
{


// Null is accepted, so callers can pass the result of an evaluation straight in. Parentheses and
// wrappers are not removed here: `("a")` gives null unless the caller stripped it first.
LiteralExpr *asStringLiteral(Expr *e)
{
  if (!e || e->op() != TO_LITERAL || e->as<LiteralExpr>()->kind() != LK_STRING)
    return nullptr;
  return e->as<LiteralExpr>();
}

struct SameArgsFunction
{
  const char *name;
  // The call must have exactly this many arguments. That also keeps the two zero-based positions
  // below inside the argument list.
  size_t argCount;
  size_t first, second;
};

// Functions whose two arguments at these positions make no sense equal.
const SameArgsFunction sameArgsFunctions[] = {
  {"min", 2, 0, 1},
  {"max", 2, 0, 1},
  {"clamp", 3, 1, 2},
};

// What a callee accepts, whichever way it was learned.
struct ParameterProfile
{
  const char *name = nullptr;
  // Counts the parameters without `this`, but for a script vararg function with its trailing
  // vargv, which requiredSlots() takes off again.
  int paramCount = 0;
  int defaultCount = 0;
  bool vararg = false;
  // Either the summary's normalised names or a prototype's names as stored.
  const ArenaVector<const char *> *summaryNames = nullptr;
  const SQObjectPtr *protoNames = nullptr; // the names after `this`
  int protoNameCount = 0;

  // With three parameters, one of them defaulted, requiredSlots() is 3 and the accepted range is
  // 2..3. A script function (a, b, ...) has paramCount 3 with vargv, so requiredSlots() is 2 and
  // it takes two arguments or more.
  int minArgs() const { return requiredSlots() - defaultCount; }
  int maxArgs() const { return vararg ? INT_MAX : requiredSlots(); }
  const char *paramName(int i) const
  {
    // The summary's names win over the prototype's. An index past either list gives null, which
    // the position check takes as a parameter without a name.
    if (summaryNames)
      return i < int(summaryNames->size()) ? (*summaryNames)[size_t(i)] : nullptr;
    if (protoNames && i < protoNameCount && sq_type(protoNames[i]) == OT_STRING)
      return _stringval(protoNames[i]);
    return nullptr;
  }

private:
  // The vararg function's parameter list ends with the implicit vargv.
  int requiredSlots() const
  {
    int m = paramCount > 0 ? paramCount : 0;
    if (vararg)
      m--;
    return m > 0 ? m : 0;
  }
};

// Fills only the counts and the vararg flag; the name and the parameter names stay as the caller
// left them.
void countParameters(FunctionExpr *f, ParameterProfile &p)
{
  p.paramCount = int(f->parameters().size());
  p.defaultCount = 0;
  for (ParamDecl *d : f->parameters())
    if (d->hasDefaultValue())
      p.defaultCount++;
  p.vararg = f->isVararg;
}

// Names are compared without underscores and case, so that my_value and
// myValue are the same name.
std::string normalizedArgumentName(const char *name)
{
  std::string out;
  // The cast to unsigned char matters because tolower() is undefined for negative values other
  // than EOF, which bytes above 127 would be where char is signed.
  for (const char *c = name; *c; c++)
    if (*c != '_')
      out += char(tolower((unsigned char)*c));
  return out;
}

} // namespace

// Each branch that is a function is measured on its own, so one call can give two rows. The result
// is true even when all counts fit, and checkCallArity then skips its ordinary check.
bool CheckerVisitor::checkConditionalArity(CallExpr *call)
{
  Expr *callee = evaluatedSkippingParens(call->callee());
  if (!callee || callee->op() != TO_TERNARY)
    return false;
  TerExpr *t = callee->as<TerExpr>();
  FunctionExpr *candidates[2];
  int count = 0;
  for (Expr *branch : {t->trueExpr(), t->falseExpr()})
  {
    Expr *b = evaluatedSkippingParens(branch);
    if (b && b->op() == TO_FUNCTION)
      candidates[count++] = b->as<FunctionExpr>();
  }
  // With no function in either branch nothing was decided here, so false lets checkCallArity try
  // the callee by its summary or known value.
  if (count == 0)
    return false;

  // The name may point into this buffer, so the buffer has to live until the last report below.
  char pathBuf[kPathBufferSize];
  const char *name = pathText(unwrapParens(call->callee()), pathBuf);
  if (!name)
    name = "callee";
  int args = int(call->arguments().size());
  for (int i = 0; i < count; i++)
  {
    ParameterProfile p;
    countParameters(candidates[i], p);
    // For `(c ? @(a) a : @(a, b) a)(1)` the first branch accepts 1..1 and passes, while the second
    // accepts 2..2 and is reported with "2" as the accepted count.
    if (args >= p.minArgs() && args <= p.maxArgs())
      continue;
    char accepted[32];
    if (p.vararg)
      snprintf(accepted, sizeof(accepted), "%d or more", p.minArgs());
    else if (p.defaultCount > 0)
      snprintf(accepted, sizeof(accepted), "%d..%d", p.minArgs(), p.maxArgs());
    else
      snprintf(accepted, sizeof(accepted), "%d", p.minArgs());
    report(call, DI_CONDITIONAL_ARITY_MISMATCH, args, name, accepted);
  }
  return true;
}

// The callee's limits come from its script summary if there is one, else from a script value known
// for the callee. When neither is found the call is left alone.
void CheckerVisitor::checkCallArity(CallExpr *call)
{
  if (muted || checkConditionalArity(call))
    return;

  ParameterProfile p;
  FunctionExpr *scriptFunction = nullptr;
  const ExternalValue *source = nullptr;
  if (FunctionSummary *s = findFunctionSummary(call->callee()))
  {
    scriptFunction = s->declaration;
    countParameters(scriptFunction, p);
    p.name = scriptFunction->name();
    // Replaces the count taken from the declaration, so that the position loop below runs over
    // exactly the names the summary holds.
    p.paramCount = int(s->paramNames.size());
    p.summaryNames = &s->paramNames;
  }
  else
  {
    ValueRef *v = findValueForExpr(unwrapParens(call->callee()));
    if (!v || !v->externalValue)
      return;
    source = v->externalValue;
    const SQObjectPtr &fn = source->value;
    if (sq_type(fn) == OT_CLOSURE)
    {
      SQFunctionProto *proto = _closure(fn)->_function;
      const SQObjectPtr &displayName = proto->GetDisplayName();
      p.name = sq_type(displayName) == OT_STRING ? _stringval(displayName) : "unknown";
      // A prototype counts `this` as its first parameter, so one is taken off here and the names
      // start one entry further on. For function(a, b = 1), _nparameters is 3 and the accepted
      // range becomes 1..2.
      p.paramCount = int(proto->_nparameters) - 1;
      p.defaultCount = int(proto->_ndefaultparams);
      p.vararg = proto->_varparams != 0;
      p.protoNames = proto->_nparameters > 1 ? proto->_parameters + 1 : nullptr;
      p.protoNameCount = int(proto->_nparameters) - 1;
    }
    else if (sq_type(fn) == OT_NATIVECLOSURE)
    {
      SQNativeClosure *nc = _nativeclosure(fn);
      // Zero means the native function has no argument count to check, so there is nothing to
      // compare the call with.
      if (nc->_nparamscheck == 0)
        return;
      p.name = sq_type(nc->_name) == OT_STRING ? _stringval(nc->_name) : "unknown native";
      SQInteger check = nc->_nparamscheck < 0 ? -nc->_nparamscheck : nc->_nparamscheck;
      p.paramCount = int(check) - 1;
      p.vararg = nc->_nparamscheck < 0;
    }
    else
      return;
  }

  int args = int(call->arguments().size());
  if (args < p.minArgs() || args > p.maxArgs())
  {
    report(call, DI_PARAM_COUNT, p.name ? p.name : "", p.minArgs(), p.maxArgs(), args);
    // Exactly one of source and scriptFunction is set by now. A known script value has no syntax
    // node here, so its stored place is used for the second row.
    if (source)
      reportAt(source->line, source->column, source->width, DI_SEE_OTHER, "the function");
    else
      report(scriptFunction, DI_SEE_OTHER, "the function");
  }

  if (scriptFunction)
    checkDestructuredParams(call, scriptFunction);

  // Looks for arguments named like a parameter at another position. This runs even after a wrong
  // count was reported, since a misplaced argument may explain it.
  int slots = p.paramCount > 0 ? p.paramCount : 0;
  for (int i = 0; i < slots; i++)
  {
    const char *param = p.paramName(i);
    if (!param)
      continue;
    for (size_t j = 0; j < call->arguments().size(); j++)
    {
      Expr *arg = call->arguments()[j];
      // Only a plain name or a field read names an argument: `o.width` counts as width, while a
      // sum or a call has no name and is passed over.
      const char *argName = nullptr;
      if (arg->op() == TO_ID)
        argName = arg->as<Id>()->name();
      else if (arg->op() == TO_GETFIELD)
        argName = arg->as<GetFieldExpr>()->fieldName();
      // An argument at its own parameter's position is right. For f(width, height) called as
      // f(height, width), both arguments match the other position and each gets a row.
      if (!argName || int(j) == i)
        continue;
      if (strcmp(param, "vargv") == 0 && int(j) == slots)
        continue;
      if (normalizedArgumentName(argName) == param)
        report(arg, DI_PARAM_POS, param);
    }
  }
}

void CheckerVisitor::checkSameArgs(CallExpr *call)
{
  if (muted)
    return;
  Expr *callee = evaluatedSkippingParens(call->callee());
  const char *name = nullptr;
  if (callee->op() == TO_ID)
    name = callee->as<Id>()->name();
  else if (callee->op() == TO_GETFIELD)
  {
    GetFieldExpr *g = callee->as<GetFieldExpr>();
    if (g->receiver()->op() != TO_ID)
      return;
    // A method counts only on a plain name containing "math" in either case, so `Math.min(a, a)`
    // is checked and `stats.min(a, a)` is not.
    std::string receiver = g->receiver()->as<Id>()->name();
    for (char &c : receiver)
      c = char(tolower((unsigned char)c));
    if (receiver.size() < 4 || receiver.find("math") == std::string::npos)
      return;
    name = g->fieldName();
  }
  if (!name)
    return;
  for (const SameArgsFunction &f : sameArgsFunctions)
  {
    if (strcmp(f.name, name) != 0 || call->arguments().size() != f.argCount)
      continue;
    // The comparison is of syntax trees, not values: clamp(x, lo, lo) is reported because
    // arguments 1 and 2 are the same expression.
    if (equalTrees(unwrapParens(call->arguments()[f.first]), unwrapParens(call->arguments()[f.second])))
      report(call, DI_SAME_ARGS_IN_CALL, name);
    return;
  }
}

void CheckerVisitor::checkTypeString(LiteralExpr *s)
{
  const char *text = s->asString();
  if (isTypeName(text))
    return;
  // The suffix ends the message, so without a suggestion it is still the closing full stop.
  char suffix[64] = ".";
  if (const char *suggestion = suggestTypeName(text))
    snprintf(suffix, sizeof(suffix), ". Did you mean '%s'?", suggestion);
  report(s, DI_INVALID_TYPE_STRING, text, suffix);
}

void CheckerVisitor::checkTypeofString(LiteralExpr *s)
{
  const char *text = s->asString();
  // A text that does not start with a lower-case letter, such as "Vec3", is taken for a class's
  // own name and passed over.
  if (text[0] < 'a' || text[0] > 'z' || isTypeName(text))
    return;
  // Classes may answer typeof with names of their own: only a likely typo
  // of a built-in name is worth a report.
  const char *suggestion = suggestTypeName(text);
  if (!suggestion)
    return;
  char suffix[64];
  snprintf(suffix, sizeof(suffix), ". Did you mean '%s'?", suggestion);
  report(s, DI_INVALID_TYPEOF_STRING, text, suffix);
}

void CheckerVisitor::checkTypeStringContainer(Expr *container, bool typeofForm)
{
  // type() results are compared after following values; typeof texts only
  // as written.
  auto resolve = [&](Expr *e) { return typeofForm ? stripWrappers(e) : stripWrappers(evaluate(e)); };
  auto checkOne = [&](Expr *e) {
    if (LiteralExpr *s = asStringLiteral(resolve(e)))
    {
      if (typeofForm)
        checkTypeofString(s);
      else
        checkTypeString(s);
    }
  };

  Expr *c = resolve(container);
  // Peels off argumentless totable() calls, so the literal in `["string", "float"].totable()` is
  // still reached. Any other argumentless call ends the check.
  while (c && c->op() == TO_CALL && c->as<CallExpr>()->arguments().empty())
  {
    Expr *callee = unwrapParens(c->as<CallExpr>()->callee());
    if (!callee || callee->op() != TO_GETFIELD || strcmp(callee->as<GetFieldExpr>()->fieldName(), "totable") != 0)
      return;
    c = resolve(callee->as<GetFieldExpr>()->receiver());
  }
  if (!c)
    return;
  if (c->op() == TO_TABLE)
  {
    // For a table `in` looks up keys, so the keys are the type names to test and the values don't
    // matter.
    for (TableMember &m : c->as<TableExpr>()->members())
      if (m.key)
        checkOne(m.key);
  }
  else if (c->op() == TO_ARRAY)
  {
    for (Expr *e : c->as<ArrayExpr>()->initializers())
      checkOne(e);
  }
}

void CheckerVisitor::checkTypeStrings(BinExpr *b)
{
  if (muted)
    return;
  Expr *l = b->lhs(), *r = b->rhs();
  if (b->op() == TO_EQ || b->op() == TO_NE)
  {
    // Each operand takes the tested role once, so `"string" == type(x)` is checked like `type(x)
    // == "string"`.
    for (int side = 0; side < 2; side++)
    {
      Expr *tested = side == 0 ? l : r, *other = side == 0 ? r : l;
      if (isTypeCall(tested))
      {
        if (LiteralExpr *s = asStringLiteral(stripWrappers(evaluate(other))))
          checkTypeString(s);
      }
      else if (isTypeofExpr(tested))
      {
        if (LiteralExpr *s = asStringLiteral(stripWrappers(other)))
          checkTypeofString(s);
      }
    }
  }
  else if (b->op() == TO_IN)
  {
    if (isTypeCall(l))
      checkTypeStringContainer(r, false);
    else if (isTypeofExpr(l))
      checkTypeStringContainer(r, true);
  }
}

void CheckerVisitor::checkPersistId(CallExpr *call)
{
  // This guard is needed for correct results, not only for silence. Loop bodies are walked twice,
  // and an id recorded in the silent walk would be reported as its own duplicate in the second.
  if (muted)
    return;
  const char *name = calleeNameOf(call);
  if (!name)
    return;
  ArenaList<Expr *> &args = call->arguments();
  Expr *idArg = nullptr;
  if (strcmp(name, "persist") == 0)
  {
    if (args.size() < 2)
      return;
    idArg = args[0];
  }
  else if (strcmp(name, "mkWatched") == 0)
  {
    if (args.size() < 2)
      return;
    // In the form mkWatched(persist, "id", ...) the id comes second, and only when the first
    // argument still evaluates to the name persist.
    Expr *first = evaluatedSkippingParens(args[0]);
    if (!first || first->op() != TO_ID || strcmp(first->as<Id>()->name(), "persist") != 0)
      return;
    idArg = args[1];
  }
  else
    return;

  LiteralExpr *id = asStringLiteral(evaluatedSkippingParens(idArg));
  if (!id)
    return;
  // The set lasts for the whole pass, so the first use of an id records it and each later one is
  // reported at its own argument.
  if (!persistIds.insert(id->asString()).second)
    report(idArg, DI_DUPLICATE_PERSIST_ID, id->asString());
}

void CheckerVisitor::checkUnwantedModification(CallExpr *call)
{
  if (muted)
    return;
  const char *name = calleeNameOf(call);
  if (!name || !nameInList(name, modifyingFunctions))
    return;
  Expr *callee = call->callee();
  if (!callee->isAccessExpr())
    return;
  // `t.x <- arr.append(...)` keeps what the method returns; that is not a
  // lost modification.
  if (!nodeStack.empty())
  {
    // Only the top entry is looked at, so this must run before the call itself is pushed;
    // otherwise the enclosing new-slot statement would be hidden.
    const NodeStackEntry &top = nodeStack.back();
    if (top.marker == NodeStackEntry::NODE && top.node->op() == TO_NEWSLOT)
      return;
  }

  Expr *receiver = unwrapParens(callee->as<AccessExpr>()->receiver());
  Expr *a, *b;
  if (receiver->op() == TO_NULLC)
  {
    a = receiver->as<BinExpr>()->lhs();
    b = receiver->as<BinExpr>()->rhs();
  }
  else if (receiver->op() == TO_TERNARY)
  {
    a = receiver->as<TerExpr>()->trueExpr();
    b = receiver->as<TerExpr>()->falseExpr();
  }
  else
    return;
  auto isTemporary = [](Expr *e) {
    e = unwrapParens(e);
    return e->op() == TO_ARRAY || e->op() == TO_TABLE || e->op() == TO_CLASS || e->op() == TO_FUNCTION;
  };
  if (isTemporary(a) != isTemporary(b))
    report(call, DI_UNWANTED_MODIFICATION, name);
}

} // namespace SQCompilation
