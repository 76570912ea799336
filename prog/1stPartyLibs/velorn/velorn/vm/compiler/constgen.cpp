// Each visit leaves the node's value in _result. A member read also leaves
// the object it read from in _receiver, which a call whose callee is that
// read passes as `this`; every other visit clears it. The callee and each
// argument of a call are evaluated by visitors of their own, so that their
// receivers stay apart.
//
// Operands are evaluated left to right and completely: `||`, `&&` and `??`
// do not short-circuit, so an operand that is no compile-time constant is an
// error even where it would not decide the result.
#include "constgen.h"

#include "codegen.h"
#include "parser.h"
#include "sqfuncstate.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvalueops.h>
#include <sqvm.h>
#include <velorn.h>

namespace SQCompilation
{

namespace
{

// Points the shared state's constant-evaluation position at one record for
// the guard's lifetime, also when the evaluation unwinds with an error.
class ConstEvalPosScope
{
public:
  // The names are bare pointers into strings of fs, so fs must outlive the guard; a name that is
  // no string becomes null. Only the start line of n is recorded.
  ConstEvalPosScope(SQSharedState *ss, SQFuncState *fs, const Node *n) :
    _state(ss), _saved(ss->_const_eval_pos),
    _pos{sq_type(fs->_name) == OT_STRING ? _stringval(fs->_name) : nullptr,
      sq_type(fs->_sourceName) == OT_STRING ? _stringval(fs->_sourceName) : nullptr, SQInteger(n->lineStart())}
  {
    // The state now points into this very object, which is why it cannot be copied. Guards nest,
    // as a call inside an evaluation has its own, and must end in reverse order for _saved to
    // bring back the outer record.
    _state->_const_eval_pos = &_pos;
  }
  ~ConstEvalPosScope() { _state->_const_eval_pos = _saved; }
  ConstEvalPosScope(const ConstEvalPosScope &) = delete;
  ConstEvalPosScope &operator=(const ConstEvalPosScope &) = delete;

private:
  SQSharedState *_state;
  const SQConstEvalPos *_saved;
  SQConstEvalPos _pos;
};

// The flag is set on the reference v, not on the object behind it: other references to the same
// array or table keep the flags they have.
void markImmutable(SQObjectPtr &v) { v._flags |= SQOBJ_FLAG_IMMUTABLE; }

// Unwinds an abandoned fold to tryEvaluate.
struct FoldAbandoned
{
};

// Supplies the front half of refuse's message, so that TO_WHILE ends as "while statement is not
// allowed in constant". An op without a case reads as plain "statement".
const char *refusalOf(TreeOp op)
{
  switch (op)
  {
    case TO_SETFIELD: return "set field expression";
    case TO_SETSLOT: return "set slot expression";
    case TO_ROOT_TABLE_ACCESS: return "root table access expression";
    case TO_INC: return "increment expression";
    case TO_COMMA: return "comma expression";
    case TO_BLOCK: return "block statement";
    case TO_IF: return "if statement";
    case TO_WHILE: return "while statement";
    case TO_DOWHILE: return "do-while statement";
    case TO_FOR: return "for statement";
    case TO_FOREACH: return "foreach statement";
    case TO_SWITCH: return "switch statement";
    case TO_TRY: return "try statement";
    case TO_RETURN: return "return statement";
    case TO_YIELD: return "yield statement";
    case TO_THROW: return "throw statement";
    case TO_BREAK: return "break statement";
    case TO_CONTINUE: return "continue statement";
    case TO_EXPR_STMT: return "expression statement";
    case TO_EMPTY: return "empty statement";
    case TO_VAR: return "variable declaration";
    case TO_PARAM: return "parameter declaration";
    case TO_CONST:
    case TO_ENUM:
    case TO_DECL_GROUP:
    case TO_DESTRUCTURE: return "declaration";
    case TO_DIRECTIVE: return "directive statement";
    default: return "statement";
  }
}

} // namespace

ConstGenVisitor::ConstGenVisitor(SQCompilationContext &ctx, SQVM *vm, SQFuncState *fs, CodeGenVisitor *codegen) :
  _ctx(ctx), _vm(vm), _fs(fs), _codegen(codegen)
{}

// The last value must have been moved out of _result before the visitor is used again, which the
// assertion checks. The position set here is that of the whole expression; each call inside
// replaces it with its own while it runs.
void ConstGenVisitor::evaluate(Node *node, SQObjectPtr &out)
{
  KVL_ASSERTF(sq_type(_result) == OT_NULL, "sq_type(_result) == OT_NULL");
  ConstEvalPosScope pos(_fs->GetSharedState(), _fs, node);
  node->visit(this);
  out = std::move(_result);
}

// With _folding set, fail throws FoldAbandoned in place of reporting, and only that exception is
// caught here; others pass through. The error is saved first because the VM operations tried may
// overwrite it. _folding stays set, so the visitor keeps folding from then on.
bool ConstGenVisitor::tryEvaluate(Node *node, SQObjectPtr &out)
{
  SQObjectPtr lastError = _vm->_last_error;
  _folding = true;
  try
  {
    evaluate(node, out);
    return true;
  }
  catch (const FoldAbandoned &)
  {
    // A failed operation may have written to _result, and evaluate asserts that it starts out
    // null.
    _result.Null();
    _vm->_last_error = lastError;
    return false;
  }
}

SQObjectPtr ConstGenVisitor::eval(Node *n)
{
  n->visit(this);
  return std::move(_result);
}

// calleeNode tells the new visitor which node is being called, for the delegate rule of
// visitGetSlotExpr. _folding is passed down so that a failure deep in an argument still unwinds to
// tryEvaluate instead of being reported.
SQObjectPtr ConstGenVisitor::evalApart(Node *n, Node *calleeNode, SQObjectPtr *receiver)
{
  ConstGenVisitor sub(_ctx, _vm, _fs, _codegen);
  sub._calleeNode = calleeNode;
  sub._folding = _folding;
  n->visit(&sub);
  // Calls made inside a callee or an argument count for the whole expression.
  _madeCall |= sub._madeCall;
  if (receiver)
    *receiver = std::move(sub._receiver);
  return std::move(sub._result);
}

void ConstGenVisitor::fail(Node *n, const char *fmt, ...)
{
  if (_folding)
    throw FoldAbandoned();
  int64_t line, column, width;
  SQCompilationContext::nodePosition(n, line, column, width);
  va_list args;
  va_start(args, fmt);
  _ctx.vError(line, column, width, fmt, args);
}

void ConstGenVisitor::refuse(Node *n, const char *what) { fail(n, "%s is not allowed in constant", what); }

const char *ConstGenVisitor::lastErrorText(const char *fallback)
{
  return sq_type(_vm->_last_error) == OT_STRING ? _stringval(_vm->_last_error) : fallback;
}

void ConstGenVisitor::vmFailure(Node *n, const char *fallback) { fail(n, "%s", lastErrorText(fallback)); }

void ConstGenVisitor::visitNode(Node *n) { refuse(n, refusalOf(n->op())); }

void ConstGenVisitor::visitCodeBlockExpr(CodeBlockExpr *e) { e->block()->visit(this); }

void ConstGenVisitor::visitLiteralExpr(LiteralExpr *e)
{
  _receiver.Null();
  switch (e->kind())
  {
    // The length goes along so that a string with a zero inside is not cut there.
    case LK_STRING: _result = _fs->CreateString(e->asString(), SQInteger(e->stringLength())); break;
    case LK_INT: _result = SQInteger(e->asInteger()); break;
    case LK_FLOAT: _result = SQFloat(e->asFloat()); break;
    case LK_BOOL: _result = e->asBool(); break;
    case LK_NULL: _result.Null(); break;
  }
}

void ConstGenVisitor::visitId(Id *e)
{
  _receiver.Null();
  BindingRef b = _codegen->lookupBinding(e);
  if (b.kind != BK_CONSTANT)
    fail(e, "Identifier '%s' is not a compile-time constant", e->name());
  _result = b.value;
}

void ConstGenVisitor::visitUnExpr(UnExpr *e)
{
  _receiver.Null();
  switch (e->op())
  {
    case TO_NOT: _result = IsFalse(eval(e->argument())); return;
    case TO_BNOT:
    {
      SQObjectPtr v = eval(e->argument());
      if (sq_type(v) != OT_INTEGER)
        fail(e->argument(), "attempt to perform a bitwise op on a non-integer");
      _result = SQInteger(~_integer(v));
      return;
    }
    case TO_NEG:
    {
      SQObjectPtr v = eval(e->argument());
      if (!_vm->NEG_OP(_result, v))
        vmFailure(e, "negation failed");
      return;
    }
    case TO_TYPEOF:
    {
      SQObjectPtr v = eval(e->argument());
      if (!_vm->TypeOf(v, _result))
        fail(e, "typeof call failed");
      return;
    }
    case TO_INLINE_CONST:
    case TO_PAREN: _result = eval(e->argument()); return;
    // Spread, resume, await, clone and delete end here. A spread in an array or table does not,
    // because visitArrayExpr and visitTableExpr take it apart themselves; one among call arguments
    // does.
    default: refuse(e, "this unary expression");
  }
}

void ConstGenVisitor::visitBinExpr(BinExpr *e)
{
  switch (e->op())
  {
    // Refused before the operands are looked at, so the error names the assignment and not some
    // non-constant operand. refuse does not return, hence no breaks.
    case TO_ASSIGN: refuse(e, "assignment expression");
    case TO_NEWSLOT: refuse(e, "new slot expression");
    case TO_PLUSEQ:
    case TO_MINUSEQ:
    case TO_MULEQ:
    case TO_DIVEQ:
    case TO_MODEQ: refuse(e, "compound arithmetic expression");
    default: break;
  }
  _receiver.Null();
  SQObjectPtr l = eval(e->lhs());
  SQObjectPtr r = eval(e->rhs());
  bool ok = true;
  switch (e->op())
  {
    case TO_NULLC: _result = sq_type(l) != OT_NULL ? l : r; break;
    case TO_OROR: _result = IsFalse(l) ? r : l; break;
    case TO_ANDAND: _result = IsFalse(l) ? l : r; break;
    case TO_OR: ok = _vm->BW_OP(SQ_BW_OR, _result, l, r); break;
    case TO_XOR: ok = _vm->BW_OP(SQ_BW_XOR, _result, l, r); break;
    case TO_AND: ok = _vm->BW_OP(SQ_BW_AND, _result, l, r); break;
    case TO_SHL: ok = _vm->BW_OP(SQ_BW_SHIFTL, _result, l, r); break;
    case TO_SHR: ok = _vm->BW_OP(SQ_BW_SHIFTR, _result, l, r); break;
    case TO_USHR: ok = _vm->BW_OP(SQ_BW_USHIFTR, _result, l, r); break;
    case TO_EQ: _result = IsEqual(l, r); break;
    case TO_NE: _result = !IsEqual(l, r); break;
    case TO_3WAYCMP: ok = _vm->CMP_OP(5, l, r, _result); break;
    case TO_GE: ok = _vm->CMP_OP(6, l, r, _result); break;
    case TO_GT: ok = _vm->CMP_OP(4, l, r, _result); break;
    case TO_LE: ok = _vm->CMP_OP(3, l, r, _result); break;
    case TO_LT: ok = _vm->CMP_OP(1, l, r, _result); break;
    case TO_IN:
    {
      SQObjectPtr found;
      // The right operand is the container and the left one the key. A key that is not found gives
      // false; only a failed get is an error. Delegates are left out, so a method supplied by a
      // delegate does not count as being in the value.
      SQInteger res = _vm->GetImpl(r, l, found, SQ_LOOKUP_NO_ERROR | SQ_LOOKUP_NO_DELEGATE);
      if (res == SQ_LOOKUP_FAILED)
        fail(e, "Error while applying 'in' operator: %s", lastErrorText("<unknown>"));
      _result = res == SQ_LOOKUP_FOUND;
      break;
    }
    case TO_INSTANCEOF:
      if (sq_type(r) != OT_CLASS)
        fail(e->rhs(), "checking instance with non-class");
      _result = IsInstanceOf(l, _class(r));
      break;
    case TO_MUL: ok = _vm->ARITH_OP('*', _result, l, r); break;
    case TO_DIV: ok = _vm->ARITH_OP('/', _result, l, r); break;
    case TO_MOD: ok = _vm->ARITH_OP('%', _result, l, r); break;
    case TO_ADD: ok = _vm->ARITH_OP('+', _result, l, r); break;
    case TO_SUB: ok = _vm->ARITH_OP('-', _result, l, r); break;
    default: KVL_ASSERTF(0, "!\"Unknown binary expression\""); break;
  }
  if (!ok)
    vmFailure(e, "internal error in binary operation");
}

void ConstGenVisitor::visitTerExpr(TerExpr *e)
{
  _receiver.Null();
  SQObjectPtr c = eval(e->condition());
  // Unlike the operands of && and ||, the branch not chosen is never evaluated: true ? 1 : x gives
  // 1 even where x is no compile-time constant.
  _result = eval(IsFalse(c) ? e->falseExpr() : e->trueExpr());
}

// A miss of a non-nullable read is an error whatever the reason; a nullable
// read gives null for a missing key but still fails on a failed get.
void ConstGenVisitor::readMember(AccessExpr *e, const SQObjectPtr &obj, const SQObjectPtr &key,
  SQUnsignedInteger flags, Node *missingAt)
{
  SQObjectPtr value;
  SQInteger res = _vm->GetImpl(obj, key, value, flags);
  _receiver = obj;
  if (res == SQ_LOOKUP_FOUND)
  {
    // This passes immutability down: a table nested in a constant one is flagged as it is read
    // out.
    markImmutable(value);
    _result = std::move(value);
    return;
  }
  if (!e->isNullable())
  {
    // The op tells which class e is, since field and slot reads share this path. A slot's key need
    // not convert to a string, so the message below has a placeholder for that.
    if (e->op() == TO_GETFIELD)
      fail(missingAt, "Field '%s' not found in constant object", static_cast<GetFieldExpr *>(e)->fieldName());
    SQObjectPtr text;
    fail(missingAt, "%s slot %s not found in constant object", GetTypeName(key),
      _vm->ToString(key, text) && sq_type(text) == OT_STRING ? _stringval(text) : "<\?\?\?>");
  }
  if (res == SQ_LOOKUP_FAILED)
    fail(e, "error in get operation: %s", lastErrorText("<unknown>"));
  _result.Null();
}

void ConstGenVisitor::visitGetFieldExpr(GetFieldExpr *e)
{
  SQObjectPtr obj = eval(e->receiver());
  SQUnsignedInteger flags;
  // A builtin read looks at the delegate alone, so a field of the same name in the object cannot
  // hide it. With the language flag set delegates are left out; otherwise neither restriction
  // applies.
  if (e->isBuiltin())
    flags = SQ_LOOKUP_DELEGATE_ONLY | SQ_LOOKUP_NO_ERROR;
  else if (_fs->_langFlags & LF_FORBID_IMPLICIT_TYPE_METHODS)
    flags = SQ_LOOKUP_NO_ERROR | SQ_LOOKUP_NO_DELEGATE;
  else
    flags = SQ_LOOKUP_NO_ERROR;
  readMember(e, obj, _fs->CreateString(e->fieldName()), flags, e);
}

void ConstGenVisitor::visitGetSlotExpr(GetSlotExpr *e)
{
  SQObjectPtr obj = eval(e->receiver());
  SQObjectPtr key = eval(e->key());
  // An indexed read may see delegates only as the callee itself: t["f"]() can find a delegate's f,
  // while g(t["f"]) cannot. The node is compared by address, so visitCallExpr has to hand over the
  // very node it evaluates.
  SQUnsignedInteger flags = e == _calleeNode && !(_fs->_langFlags & LF_FORBID_IMPLICIT_TYPE_METHODS)
                              ? SQ_LOOKUP_NO_ERROR
                              : SQ_LOOKUP_NO_ERROR | SQ_LOOKUP_NO_DELEGATE;
  readMember(e, obj, key, flags, e->key());
}

void ConstGenVisitor::visitCallExpr(CallExpr *e)
{
  if (e->isNullable())
    fail(e, "Nullable calls are not supported in constant expressions");
  // Parentheses are dropped so that (t.f)() is treated as t.f(): the read is then the node called,
  // and its object the receiver.
  Expr *callee = CodeGenVisitor::unparen(e->callee());
  SQObjectPtr receiver;
  SQObjectPtr fn = evalApart(callee, callee, &receiver);
  if (!sq_is_pure_function(&fn))
    fail(e, "Only calls to pure functions are allowed in constant expressions");

  // All arguments are evaluated before anything is pushed, as each may make calls of its own on
  // the same VM stack or fail midway.
  sqvector<SQObjectPtr> args(_fs->GetSharedState()->_alloc_ctx);
  for (Expr *a : e->arguments())
    args.push_back(evalApart(a));

  SQInteger top = _vm->_top;
  SQObjectPtr result;
  bool ok;
  {
    ConstEvalPosScope pos(_fs->GetSharedState(), _fs, e);
    _vm->Push(fn);
    _vm->Push(receiver);
    for (const SQObjectPtr &a : args)
      _vm->Push(a);
    // The receiver counts as an argument. For f(1, 2) the stack gets fn, receiver, 1, 2; nargs is
    // 3 and _top - 3 is the index of the receiver, which is passed as the base of the call.
    SQInteger nargs = SQInteger(args.size()) + 1;
    // A fold that fails is run again by the program: its error is not
    // reported to the VM's handler now.
    ok = _vm->Call(fn, nargs, _vm->_top - nargs, result, _folding ? SQFalse : SQTrue);
    // Takes off what was pushed after success and failure alike, before fail can throw.
    while (_vm->_top > top)
      _vm->Pop();
  }
  if (!ok)
    fail(e, "Compile-time call failed: %s", lastErrorText("<unknown>"));
  markImmutable(result);
  _result = std::move(result);
  _madeCall = true;
  _receiver.Null();
}

void ConstGenVisitor::visitArrayExpr(ArrayExpr *e)
{
  _receiver.Null();
  SQObjectPtr arr(SQArray::Create(_fs->GetSharedState(), 0));
  _array(arr)->Reserve(SQInteger(e->initializers().size()));
  for (Expr *init : e->initializers())
  {
    if (init->op() != TO_SPREAD)
    {
      _array(arr)->Append(eval(init));
      continue;
    }
    Expr *operand = static_cast<UnExpr *>(init)->argument();
    SQObjectPtr src = eval(operand);
    // Spreading null adds nothing, so [1, ...null, 2] has two elements.
    if (sq_type(src) == OT_NULL)
      continue;
    if (sq_type(src) != OT_ARRAY)
      fail(operand, "only an array can be spread into an array");
    SQObjectPtr item;
    for (SQInteger k = 0; k < _array(src)->Size(); k++)
      if (_array(src)->Get(k, item))
        _array(arr)->Append(item);
  }
  markImmutable(arr);
  _result = std::move(arr);
}

// Serves only the duplicate-key message. Keys of other types go by their type name, so text is a
// string on every path and the caller may read it as one.
void ConstGenVisitor::keyText(const SQObjectPtr &key, SQObjectPtr &text)
{
  if (sq_type(key) == OT_STRING)
    text = key;
  else if ((sq_type(key) == OT_INTEGER || sq_type(key) == OT_FLOAT || sq_type(key) == OT_BOOL) &&
           _vm->ToString(key, text) && sq_type(text) == OT_STRING)
    return;
  else
    text = _fs->CreateString(GetTypeName(key));
}

void ConstGenVisitor::visitTableExpr(TableExpr *e)
{
  _receiver.Null();
  SQSharedState *ss = _fs->GetSharedState();
  SQInteger n = SQInteger(e->members().size());
  SQObjectPtr table(SQTable::Create(ss, n));
  // Holds only the keys written out in the expression. A key given twice that way is an error,
  // while one that a spread also brings in is not checked.
  SQObjectPtr seen(SQTable::Create(ss, n));
  for (TableMember &m : e->members())
  {
    if (m.key)
    {
      SQObjectPtr key = eval(m.key);
      SQObjectPtr dummy;
      // Looked up before the value is evaluated, so a duplicate is reported ahead of any error in
      // its value.
      if (_table(seen)->Get(key, dummy))
      {
        SQObjectPtr text;
        keyText(key, text);
        fail(m.key, "duplicate key '%s'", _stringval(text));
      }
      SQObjectPtr value = eval(m.value);
      if (!_vm->NewSlot(table, key, value, false))
        vmFailure(m.key, "<unknown>");
      _table(seen)->NewSlot(key, SQObjectPtr(true));
      continue;
    }
    KVL_ASSERTF(m.value->op() == TO_SPREAD, "spread->op() == TO_SPREAD");
    Expr *operand = static_cast<UnExpr *>(m.value)->argument();
    SQObjectPtr src = eval(operand);
    if (sq_type(src) == OT_NULL)
      continue;
    if (sq_type(src) != OT_TABLE)
      fail(operand, "only a table can be spread into a constant table");
    // A null pos starts the walk; each index returned becomes pos for the next step and a negative
    // one ends it.
    SQObjectPtr pos, key, value;
    for (SQInteger next; (next = _table(src)->Next(false, pos, key, value)) >= 0; pos = next)
      _table(table)->NewSlot(key, value);
  }
  markImmutable(table);
  _result = std::move(table);
}

void ConstGenVisitor::visitFunctionExpr(FunctionExpr *e)
{
  _receiver.Null();
  _result = _codegen->generateConstFunction(e);
}

} // namespace SQCompilation
