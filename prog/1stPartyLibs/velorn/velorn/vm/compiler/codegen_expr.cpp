// Code generator: values, names, member reads and calls, with the folding
// of constant expressions at compile time.
#include "codegen.h"
#include "parser.h"

#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvalueops.h>
#include <sqvm.h>

namespace SQCompilation
{

namespace
{
// Compiles values, names, member reads and calls, replacing constant expressions by their results
// where it can. visitForValue offers an expression to tryEmitConstant, which tests its form with
// isConstantExpr, runs the constant evaluator, and otherwise leaves the work to the ordinary visit
// methods. Operands and results pass over the function state's target stack, so the order of
// pushes and pops fixes the slots. _lhsMode is shared by the visits: while it is set, a member
// access leaves object and key for its caller.
constexpr uint8_t kGetFlagDelegate = SQ_GET_FLAG_USE_DELEGATE;
constexpr uint8_t kGetFlagNullSafe = SQ_GET_FLAG_NULL_SAFE;
constexpr uint8_t kGetFlagDelegateOnly = SQ_GET_FLAG_DELEGATE_ONLY;

// Script closures carry the mark on their prototype and native ones on themselves; a value that is
// not a function is never pure.
bool isPureFunction(const SQObjectPtr &v)
{
  if (sq_type(v) == OT_CLOSURE)
    return (_closure(v)->_function->_flags & SQ_FUNC_FLAG_PURE) != 0;
  if (sq_type(v) == OT_NATIVECLOSURE)
    return _nativeclosure(v)->IsPure();
  return false;
}

// Values that must keep their identity and are not worth a literal: a
// constant table member of this kind is read at run time instead.
bool isIdentityValue(const SQObjectPtr &v)
{
  switch (sq_type(v))
  {
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_CLASS:
    case OT_INSTANCE: return true;
    default: return false;
  }
}
} // namespace

// Clears left-hand-side mode for the operand, so the receiver in a.b.c is read as a value even
// when only the outermost access is a target. The saved mode is put back afterwards because visits
// nest.
void CodeGenVisitor::visitNoFold(Expr *e)
{
  bool saved = _lhsMode;
  _lhsMode = false;
  e->visit(this);
  _lhsMode = saved;
}

void CodeGenVisitor::visitLhs(Expr *e)
{
  bool saved = _lhsMode;
  _lhsMode = true;
  e->visit(this);
  _lhsMode = saved;
}

void CodeGenVisitor::visitForValue(Expr *e)
{
  Expr *u = unparen(e);
  // These kinds gain nothing from a folding attempt here. A call in particular tries it at the
  // start of visitCallExpr, and trying here too would evaluate it twice.
  bool direct = !u || !u->isExpression() || u->op() == TO_ID || u->op() == TO_INLINE_CONST ||
                u->op() == TO_LITERAL || u->op() == TO_CALL;
  if (direct || !tryEmitConstant(e))
    visitNoFold(e);
}

bool CodeGenVisitor::tryEmitConstant(Expr *e)
{
  if (!isConstantExpr(e))
    return false;
  SQObjectPtr value;
  bool madeCall = false;
  if (!tryFoldConstant(e, value, madeCall))
    return false;
  // A table or array returned by a call would become one object shared by every execution of this
  // code. Such a result is dropped and the expression is compiled normally; strings are exempt.
  if (madeCall && ISREFCOUNTED(sq_type(value)) && sq_type(value) != OT_STRING)
    return false;
  emitLoadConstant(_fs->PushTarget(), value);
  return true;
}

// Judges by form and bindings only. A true result allows the attempt, but the evaluation can still
// fail, and then tryEmitConstant returns false before emitting anything.
bool CodeGenVisitor::isConstantExpr(Expr *e)
{
  switch (e->op())
  {
    case TO_ID:
    {
      SQObjectPtr v;
      return evalConstantExpr(e, v);
    }
    case TO_LITERAL: return true;
    case TO_NULLC:
    case TO_OROR:
    case TO_ANDAND:
    case TO_OR:
    case TO_XOR:
    case TO_AND:
    case TO_NE:
    case TO_EQ:
    case TO_3WAYCMP:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_INSTANCEOF:
    case TO_USHR:
    case TO_SHR:
    case TO_SHL:
    case TO_MUL:
    case TO_DIV:
    case TO_MOD:
    case TO_ADD:
    case TO_SUB:
    {
      BinExpr *b = static_cast<BinExpr *>(e);
      // Both sides have to be constant even for the short-circuit operators, where the left one
      // alone might settle the result.
      return isConstantExpr(b->lhs()) && isConstantExpr(b->rhs());
    }
    case TO_NOT:
    case TO_BNOT:
    case TO_NEG:
    case TO_TYPEOF:
    case TO_INLINE_CONST:
    case TO_PAREN: return isConstantExpr(static_cast<UnExpr *>(e)->argument());
    case TO_GETFIELD:
    {
      // A missing member of an enum is reported as such by the member read,
      // not as a failed constant.
      GetFieldExpr *f = static_cast<GetFieldExpr *>(e);
      SQObjectPtr table, v;
      if (!f->isNullable() && !f->isBuiltin() && immutableTableOf(f->receiver(), table) &&
          !_table(table)->Get(intern(f->fieldName()), v))
        return false;
      return isConstantExpr(f->receiver());
    }
    case TO_GETSLOT:
    {
      GetSlotExpr *g = static_cast<GetSlotExpr *>(e);
      return isConstantExpr(g->receiver()) && isConstantExpr(g->key());
    }
    case TO_TERNARY:
    {
      TerExpr *t = static_cast<TerExpr *>(e);
      return isConstantExpr(t->condition()) && isConstantExpr(t->trueExpr()) && isConstantExpr(t->falseExpr());
    }
    case TO_CALL:
    {
      CallExpr *c = static_cast<CallExpr *>(e);
      SQObjectPtr callee;
      // Only a function marked pure may run during compilation, and its callee must be a name,
      // literal or member chain that evalConstantExpr can resolve.
      if (c->isNullable() || !evalConstantExpr(c->callee(), callee) || !isPureFunction(callee))
        return false;
      for (Expr *a : c->arguments())
        if (!isConstantExpr(a))
          return false;
      return true;
    }
    default: return false;
  }
}

bool CodeGenVisitor::constantOfId(Id *id, SQObjectPtr &out)
{
  // The lookup does not register an outer value, so testing an expression for constancy leaves the
  // function's captures as they were.
  BindingRef b = lookupBinding(id);
  if (b.kind != BK_CONSTANT)
    return false;
  out = b.value;
  return true;
}

// Resolves names, literals and plain member chains to their values, without operators or calls.
// False means the value is not known at compile time; no error is reported, since each lookup
// below sets the no-error flag.
bool CodeGenVisitor::evalConstantExpr(Expr *e, SQObjectPtr &out)
{
  e = unparen(e);
  switch (e->op())
  {
    case TO_ID: return constantOfId(static_cast<Id *>(e), out);
    case TO_LITERAL: out = literalValue(static_cast<LiteralExpr *>(e)); return true;
    case TO_GETFIELD:
    case TO_GETSLOT:
    {
      AccessExpr *a = static_cast<AccessExpr *>(e);
      // Null-safe reads are left to run time.
      if (a->isNullable())
        return false;
      SQObjectPtr obj, key;
      if (!evalConstantExpr(a->receiver(), obj))
        return false;
      SQUnsignedInteger flags;
      if (e->op() == TO_GETFIELD)
      {
        GetFieldExpr *f = static_cast<GetFieldExpr *>(e);
        key = intern(f->fieldName());
        // The same choice as for a run-time read: a type-method access searches only the delegate,
        // the language flag shuts the delegate out, and otherwise both are searched.
        if (f->isBuiltin())
          flags = SQ_LOOKUP_NO_ERROR | SQ_LOOKUP_DELEGATE_ONLY;
        else if (_fs->_langFlags & LF_FORBID_IMPLICIT_TYPE_METHODS)
          flags = SQ_LOOKUP_NO_ERROR | SQ_LOOKUP_NO_DELEGATE;
        else
          flags = SQ_LOOKUP_NO_ERROR;
      }
      else
      {
        if (!evalConstantExpr(static_cast<GetSlotExpr *>(e)->key(), key))
          return false;
        // Indexing with brackets does not find type methods.
        flags = SQ_LOOKUP_NO_ERROR | SQ_LOOKUP_NO_DELEGATE;
      }
      if (sq_type(obj) == OT_INSTANCE)
        flags |= SQ_LOOKUP_RAW;
      return _vm->GetImpl(obj, key, out, flags) == SQ_LOOKUP_FOUND;
    }
    default: return false;
  }
}

void CodeGenVisitor::emitLoadInteger(SQInteger value, SQInteger slot)
{
  // -1 asks for a new target; a caller that has already pushed one passes it, so that only one
  // slot is used.
  if (slot == -1)
    slot = _fs->PushTarget();
  // Values in this range are stored in the instruction and others in the constant table.
  // 2147483647 is immediate, while 2147483648 and -2147483648 both go to the table.
  if (value >= -2147483647 && value <= 2147483647)
    _fs->AddInstruction(OP_LOADINT, slot, value);
  else
    _fs->AddInstruction(OP_LOAD, slot, _fs->GetIntegerConstant(value));
}

// The caller has already pushed the slot. Null, booleans, small integers and floats are encoded in
// the instruction, and everything else is loaded from the function's constants.
void CodeGenVisitor::emitLoadConstant(SQInteger slot, const SQObjectPtr &value)
{
  switch (sq_type(value))
  {
    case OT_NULL: _fs->AddInstruction(OP_LOADNULLS, slot, 1); break;
    case OT_BOOL: _fs->AddInstruction(OP_LOADBOOL, slot, _integer(value) ? 1 : 0); break;
    case OT_INTEGER: emitLoadInteger(_integer(value), slot); break;
    case OT_FLOAT:
    {
      SQInstruction i(OP_LOADFLOAT, uint8_t(slot));
      i.setFloatB(_float(value));
      _fs->AddInstruction(i);
      break;
    }
    default: _fs->AddInstruction(OP_LOAD, slot, _fs->GetConstant(value)); break;
  }
}

// Pushed straight into the buffer, bypassing AddInstruction, because this word is room for the
// cached read before it and not an operation of its own. It must directly follow that instruction.
void CodeGenVisitor::emitCachedWord() { _fs->_instructionBuffer.push_back(SQInstruction()); }

void CodeGenVisitor::visitLiteralExpr(LiteralExpr *e)
{
  addExprLineInfo(e);
  SQInteger slot = _fs->PushTarget();
  switch (e->kind())
  {
    case LK_STRING: _fs->AddInstruction(OP_LOAD, slot, _fs->GetConstant(intern(e))); break;
    case LK_INT: emitLoadInteger(e->asInteger(), slot); break;
    case LK_FLOAT:
    {
      SQInstruction i(OP_LOADFLOAT, uint8_t(slot));
      i.setFloatB(e->asFloat());
      _fs->AddInstruction(i);
      break;
    }
    case LK_BOOL: _fs->AddInstruction(OP_LOADBOOL, slot, e->asBool() ? 1 : 0); break;
    case LK_NULL: _fs->AddInstruction(OP_LOADNULLS, slot, 1); break;
  }
}

void CodeGenVisitor::visitId(Id *e)
{
  addExprLineInfo(e);
  // Registering an outer value here provides the index that OP_GETOUTER needs.
  BindingRef b = resolveBinding(e, true);
  switch (b.kind)
  {
    case BK_NONE: _ctx.error(e, "Unknown variable [%s]", e->name());
    case BK_LOCAL:
      // Storing into a forward declaration is how it gets defined, so only reads are refused.
      if (!_lhsMode && b.info.forwardDecl && !b.info.initializer)
        _ctx.error(e, "binding '%s' cannot be used before its definition", e->name());
      // A local needs no instruction: its own slot becomes the target. Callers that need a
      // separate copy, such as visitVarDecl and the argument loop in visitCallExpr, have to move
      // it.
      _fs->PushTarget(b.index);
      break;
    case BK_CALLEE: _fs->AddInstruction(OP_LOADCALLEE, _fs->PushTarget(), 0); break;
    case BK_OUTER:
      // In left-hand-side mode an outer value pushes no target, and the caller emits the access
      // itself, as visitCallExpr does.
      if (!_lhsMode)
        _fs->AddInstruction(OP_GETOUTER, _fs->PushTarget(), b.index);
      break;
    case BK_CONSTANT: emitLoadConstant(_fs->PushTarget(), b.value); break;
  }
}

void CodeGenVisitor::visitRootTableAccessExpr(RootTableAccessExpr *e)
{
  addExprLineInfo(e);
  _fs->AddInstruction(OP_LOADROOT, _fs->PushTarget());
}

bool CodeGenVisitor::isTableTypeMethodName(const SQObjectPtr &name)
{
  const SQObjectPtr &cls = _sharedState->_type_classes[SQ_BTC_TABLE];
  SQObjectPtr v;
  return sq_type(cls) == OT_CLASS && _class(cls)->_members->Get(name, v);
}

bool CodeGenVisitor::isImplicitTypeMethodName(const SQObjectPtr &name)
{
  if (_fs->_langFlags & LF_FORBID_IMPLICIT_TYPE_METHODS)
    return false;
  SQObjectPtr v;
  // The receiver's type is not known here, so a name found in any built-in type's class is enough
  // to let the read search the delegate.
  for (const SQObjectPtr &cls : _sharedState->_type_classes)
    if (sq_type(cls) == OT_CLASS && _class(cls)->_members->Get(name, v))
      return true;
  return false;
}

// The immutable table an identifier names as a constant (an enum or a frozen
// constant table).
bool CodeGenVisitor::immutableTableOf(Expr *e, SQObjectPtr &table)
{
  e = unparen(e);
  return e->op() == TO_ID && constantOfId(static_cast<Id *>(e), table) && sq_type(table) == OT_TABLE &&
         sq_isimmutable(table);
}

// field_read: expr ('.' | '?.' | '.$') name
void CodeGenVisitor::visitGetFieldExpr(GetFieldExpr *e)
{
  addExprLineInfo(e);
  SQObjectPtr name = intern(e->fieldName());
  SQObjectPtr table;
  if (!e->isNullable() && !e->isBuiltin() && immutableTableOf(e->receiver(), table))
  {
    SQObjectPtr v;
    if (_table(table)->Get(name, v))
    {
      // Left-hand-side mode needs object and key on the stack, so it cannot take the folded value
      // either.
      if (!isIdentityValue(v) && !_lhsMode)
      {
        emitLoadConstant(_fs->PushTarget(), v);
        return;
      }
    }
    else if ((_fs->_langFlags & LF_FORBID_IMPLICIT_TYPE_METHODS) || !isTableTypeMethodName(name))
      _ctx.error(e, "invalid enum [no '%s' field in 'enum']", e->fieldName());
  }
  visitNoFold(e->receiver());
  SQInteger key = _fs->GetConstant(name);
  SQInteger d = _fs->PushTarget();
  uint8_t flags = (e->isNullable() ? kGetFlagNullSafe : 0) | (isImplicitTypeMethodName(name) ? kGetFlagDelegate : 0) |
                  (e->isBuiltin() ? kGetFlagDelegateOnly : 0);
  if (_lhsMode)
  {
    // Object and key stay on the target stack, with the key on top.
    _fs->AddInstruction(OP_LOAD, d, key);
    return;
  }
  _fs->PopTarget();
  // Both operands are popped before the result is pushed, so the result can reuse the receiver's
  // temporary slot.
  SQInteger o = _fs->PopTarget();
  SQInteger r = _fs->PushTarget();
  // Only a plain read, without null safety or delegate lookup, uses the cached form.
  if (flags == 0)
  {
    _fs->AddInstruction(OP_GETK_CACHED, r, key, o, 0);
    emitCachedWord();
  }
  else
    _fs->AddInstruction(OP_GETK, r, key, o, flags);
}

// slot_read: expr ('[' | '?.[') expr ']'
void CodeGenVisitor::visitGetSlotExpr(GetSlotExpr *e)
{
  addExprLineInfo(e);
  visitNoFold(e->receiver());
  visitForValue(e->key());
  // Leaves object and key in the same order as a field access, so callers can treat both alike.
  if (_lhsMode)
    return;
  SQInteger k = _fs->PopTarget();
  SQInteger o = _fs->PopTarget();
  _fs->AddInstruction(OP_GET, _fs->PushTarget(), k, o, e->isNullable() ? kGetFlagNullSafe : 0);
}

// nargs counts the receiver, so callers add one to the written arguments.
bool CodeGenVisitor::isFastcallNative(const SQObjectPtr &value, SQInteger nargs)
{
  if (sq_type(value) != OT_NATIVECLOSURE)
    return false;
  SQNativeClosure *nc = _nativeclosure(value);
  // The fast call is refused for a native that has outer values or a bound environment.
  if (!(nc->_flags & SQ_NC_FLAG_FASTCALL) || nc->_noutervalues != 0 || nc->_env)
    return false;
  // A positive count must match exactly and a negative one is a minimum: 3 accepts two written
  // arguments, and -3 accepts two or more. Zero gives nothing to verify in advance, so the
  // ordinary call is used.
  if (nc->_nparamscheck > 0)
    return nc->_nparamscheck == nargs;
  if (nc->_nparamscheck < 0)
    return nargs >= -nc->_nparamscheck;
  return false;
}

// call: expr ['?.'] '(' args ')'
void CodeGenVisitor::visitCallExpr(CallExpr *e)
{
  if (tryEmitConstant(e))
    return;
  addExprLineInfo(e);
  Expr *c = unparen(e->callee());
  bool typeMethod = c->op() == TO_GETFIELD && static_cast<GetFieldExpr *>(c)->isBuiltin();
  SQInteger nargs = SQInteger(e->arguments().size());
  BindingRef b;
  if (c->op() == TO_ID)
  {
    b = resolveBinding(static_cast<Id *>(c), true);
    // visitId skips this test in left-hand-side mode, which is how the callee is visited below, so
    // it is made here.
    if (b.kind == BK_LOCAL && b.info.forwardDecl && !b.info.initializer)
      _ctx.error(c, "binding '%s' cannot be used before its definition", static_cast<Id *>(c)->name());
  }

  SQOpcode op = e->isNullable() ? OP_NULLCALL : OP_CALL;
  bool staticFast = false;
  if (!e->isNullable() && c->op() == TO_GETFIELD && !static_cast<GetFieldExpr *>(c)->isNullable() && !typeMethod)
  {
    GetFieldExpr *f = static_cast<GetFieldExpr *>(c);
    SQObjectPtr table, member;
    // For a native function in an immutable table both the function and its receiver are known
    // now. They are loaded as constants, with the table as this, and no member lookup is left for
    // run time.
    if (immutableTableOf(f->receiver(), table) && _table(table)->Get(intern(f->fieldName()), member) &&
        isFastcallNative(member, nargs + 1))
    {
      _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(member));
      _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(table));
      op = OP_FASTCALL;
      staticFast = true;
    }
  }
  if (!staticFast)
  {
    // What this leaves depends on the callee: object and key for a member access, nothing for an
    // outer value, and one slot for the other names.
    visitLhs(c);
    if (c->isAccessExpr())
    {
      bool noImplicit = (_fs->_langFlags & LF_FORBID_IMPLICIT_TYPE_METHODS) != 0;
      if (e->isNullable() || typeMethod || noImplicit)
      {
        // The receiver is copied above the key, because fetching the function can overwrite its
        // slot. With object, key and copy in temporaries 5, 6 and 7, the function lands in 5 and
        // the copy moves from 7 to 6. Slot 7 has been popped by then, but no instruction in
        // between writes to it.
        SQInteger u = _fs->PushTarget();
        SQInteger o = _fs->TargetAt(2);
        _fs->_mergeAllowed = false;
        _fs->AddInstruction(OP_MOVE, u, o);
        _fs->PopTarget();
        uint8_t flags = typeMethod ? kGetFlagDelegateOnly : (noImplicit ? 0 : kGetFlagDelegate);
        if (e->isNullable())
          flags |= kGetFlagNullSafe;
        SQInteger k = _fs->PopTarget();
        o = _fs->PopTarget();
        _fs->AddInstruction(OP_GET, _fs->PushTarget(), k, o, flags);
        SQInteger t = _fs->PushTarget();
        _fs->_mergeAllowed = false;
        _fs->AddInstruction(OP_MOVE, t, u);
      }
      else
      {
        SQInteger k = _fs->PopTarget();
        SQInteger o = _fs->PopTarget();
        SQInteger f = _fs->PushTarget();
        SQInteger t = _fs->PushTarget();
        // Fetches the function and sets up its receiver in one instruction, with the function in f
        // and this in t.
        _fs->AddInstruction(OP_PREPCALL, f, k, o, t);
      }
    }
    else
    {
      // Makes up for visitId, which pushes nothing for an outer value in left-hand-side mode.
      if (b.kind == BK_OUTER)
        _fs->AddInstruction(OP_GETOUTER, _fs->PushTarget(), b.index);
      // A call without a receiver passes on the current function's own this from slot 0.
      _fs->AddInstruction(OP_MOVE, _fs->PushTarget(), 0);
    }
    // b is resolved only for a plain name, so member calls do not get here with a constant.
    if (b.kind == BK_CONSTANT && !e->isNullable() && isFastcallNative(b.value, nargs + 1))
      op = OP_FASTCALL;
  }

  for (Expr *a : e->arguments())
  {
    visitForValue(a);
    // Arguments must occupy consecutive slots after the receiver. A local's target is its own
    // slot, so it is copied: for f(x) with x in slot 2 and the receiver in 6, x moves to 7.
    if (_fs->IsLocal(SQUnsignedInteger(_fs->TopTarget())))
    {
      SQInteger l = _fs->PopTarget();
      _fs->AddInstruction(OP_MOVE, _fs->PushTarget(), l);
    }
  }
  // Arguments, receiver and function are popped in the reverse order of their pushes before the
  // result takes a slot, so the result can reuse the function's temporary.
  for (SQInteger i = 0; i < nargs; i++)
    _fs->PopTarget();
  SQInteger s = _fs->PopTarget();
  SQInteger f = _fs->PopTarget();
  SQInteger r = _fs->PushTarget();
  KVL_ASSERTF(r >= -1, "target >= -1");
  KVL_ASSERTF(r < 255, "target < 255");
  // The count includes the receiver, so a call with two written arguments passes 3.
  _fs->AddInstruction(op, r, f, s, nargs + 1);
}

void CodeGenVisitor::visitCommaExpr(CommaExpr *e)
{
  ArenaList<Expr *> &list = e->expressions();
  for (uint32_t i = 0; i < list.size(); i++)
  {
    visitNoFold(list[i]);
    // Every value except the last is discarded, so the whole list leaves a single target like any
    // other expression.
    if (i + 1 < list.size())
      _fs->DiscardTarget();
  }
}

} // namespace SQCompilation
