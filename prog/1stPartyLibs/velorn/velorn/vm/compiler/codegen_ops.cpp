// Code generator: operators, assignments, increments, delete and await, and
// array, table and class literals.
#include "codegen.h"

#include <sqstate.h>
#include <sqstring.h>

#include <stdio.h>
#include <string.h>

namespace SQCompilation
{

namespace
{
// Turns operator, assignment and literal nodes into instructions, passing values through the
// target stack of `_fs`. Visiting an operand leaves its register on that stack; the emitter pops
// operands in reverse order of evaluation, then pushes a target for the result. Writes to fields
// and slots rely on the receiver, the key when it is not a constant, and the value being stacked
// in that order. Array, table and class literals keep the container as the top target while their
// elements are generated and popped above it. Forward jumps are emitted first and given their
// distance once the skipped code exists, with `_mergeAllowed` cleared where code meets from two
// paths.
constexpr SQInteger kNoResult = 0xFF;
constexpr SQInteger kLineInfoElements = 100; // container literals record the lines of this many elements
constexpr SQInteger kSpreadCountLimit = 254;

// Both ends are inclusive. This is the range of literal that `tryEmitAddInt` accepts for the
// instruction's own operand.
bool isInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
} // namespace

// Picks the opcode; for the bitwise and comparison groups, which share one opcode each, the last
// operand tells the variants apart.
void CodeGenVisitor::visitBinExpr(BinExpr *e)
{
  addExprLineInfo(e);
  switch (e->op())
  {
    case TO_NULLC: emitShortCircuit(OP_NULLCOALESCE, e); break;
    case TO_ASSIGN: emitAssign(e); break;
    case TO_OROR: emitShortCircuit(OP_OR, e); break;
    case TO_ANDAND: emitShortCircuit(OP_AND, e); break;
    case TO_OR: emitBinaryOp(OP_BITW, e, SQ_BW_OR); break;
    case TO_XOR: emitBinaryOp(OP_BITW, e, SQ_BW_XOR); break;
    case TO_AND: emitBinaryOp(OP_BITW, e, SQ_BW_AND); break;
    case TO_NE: emitBinaryOp(OP_NE, e, 0); break;
    case TO_EQ: emitBinaryOp(OP_EQ, e, 0); break;
    case TO_3WAYCMP: emitBinaryOp(OP_CMP, e, SQ_CMP_THREE_WAY); break;
    // The comparison bits combine: `>=` is the greater bit and the equal bit together, so it needs
    // no opcode of its own.
    case TO_GE: emitBinaryOp(OP_CMP, e, SQ_CMP_GREATER | SQ_CMP_EQUAL); break;
    case TO_GT: emitBinaryOp(OP_CMP, e, SQ_CMP_GREATER); break;
    case TO_LE: emitBinaryOp(OP_CMP, e, SQ_CMP_LESS | SQ_CMP_EQUAL); break;
    case TO_LT: emitBinaryOp(OP_CMP, e, SQ_CMP_LESS); break;
    case TO_IN: emitBinaryOp(OP_EXISTS, e, 0); break;
    case TO_INSTANCEOF: emitBinaryOp(OP_INSTANCEOF, e, 0); break;
    case TO_USHR: emitBinaryOp(OP_BITW, e, SQ_BW_USHIFTR); break;
    case TO_SHR: emitBinaryOp(OP_BITW, e, SQ_BW_SHIFTR); break;
    case TO_SHL: emitBinaryOp(OP_BITW, e, SQ_BW_SHIFTL); break;
    case TO_MUL: emitBinaryOp(OP_MUL, e, 0); break;
    case TO_DIV: emitBinaryOp(OP_DIV, e, 0); break;
    case TO_MOD: emitBinaryOp(OP_MOD, e, 0); break;
    case TO_ADD:
      // A false return means nothing was emitted and no operand visited, so the general form can
      // still generate both sides from scratch.
      if (!tryEmitAddInt(e, false))
        emitBinaryOp(OP_ADD, e, 0);
      break;
    case TO_SUB:
      if (!tryEmitAddInt(e, true))
        emitBinaryOp(OP_SUB, e, 0);
      break;
    case TO_NEWSLOT: emitNewSlot(e); break;
    case TO_PLUSEQ: emitCompoundAssign(OP_ADD, '+', e); break;
    case TO_MINUSEQ: emitCompoundAssign(OP_SUB, '-', e); break;
    case TO_MULEQ: emitCompoundAssign(OP_MUL, '*', e); break;
    case TO_DIVEQ: emitCompoundAssign(OP_DIV, '/', e); break;
    case TO_MODEQ: emitCompoundAssign(OP_MOD, '%', e); break;
    default: KVL_ASSERTF(false, "!\"Unknown binary expression\""); break;
  }
}

// The left side is generated first, so its side effects come first, yet the right register is the
// first source operand: `a - b` is emitted as result, b, a. The result target is pushed after both
// pops and may therefore take a slot an operand has just given up.
void CodeGenVisitor::emitBinaryOp(SQOpcode op, BinExpr *e, SQInteger a3)
{
  visitForValue(e->lhs());
  visitForValue(e->rhs());
  SQInteger r = _fs->PopTarget();
  SQInteger l = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), r, l, a3);
}

// x + literal and x - literal: the constant rides in the instruction; a
// subtraction keeps its sign so that a metamethod still sees what was written.
bool CodeGenVisitor::tryEmitAddInt(BinExpr *e, bool isSub)
{
  Expr *r = e->rhs();
  if (r->op() != TO_LITERAL || static_cast<LiteralExpr *>(r)->kind() != LK_INT)
    return false;
  int64_t v = static_cast<LiteralExpr *>(r)->asInteger();
  // The negated value must fit as well: INT32_MIN would become 2147483648, which is out of range.
  // A zero stays zero when negated, so it cannot carry the sign of a subtraction and goes to
  // OP_SUB.
  if (!isInt32(v) || (isSub && (v == 0 || v == INT32_MIN)))
    return false;
  visitNoFold(e->lhs());
  SQInteger s = _fs->PopTarget();
  // `x - 5` carries -5 with a last operand of 1, while adding a literal -5 carries -5 with 0,
  // which keeps the two apart.
  _fs->AddInstruction(OP_ADDI, _fs->PushTarget(), isSub ? -v : v, s, isSub ? 1 : 0);
  return true;
}

// Both paths must leave the result in the same register `t`: the instruction gets the left value
// and a jump distance, and the right side's code ends by moving its value there if it landed
// elsewhere.
void CodeGenVisitor::emitShortCircuit(SQOpcode op, BinExpr *e)
{
  visitNoFold(e->lhs());
  SQInteger s = _fs->PopTarget();
  SQInteger t = _fs->PushTarget();
  _fs->AddInstruction(op, t, 0, s, 0);
  SQInteger j = _fs->GetCurrentPos();
  visitNoFold(e->rhs());
  // Keeps the move below a separate instruction instead of letting it merge into the end of the
  // right operand's code.
  _fs->_mergeAllowed = false;
  SQInteger r = _fs->PopTarget();
  if (r != t)
    _fs->AddInstruction(OP_MOVE, t, r);
  // The short-circuit jump lands just past this point. Code merged into the last instruction here
  // would be skipped on that path.
  _fs->_mergeAllowed = false;
  // Distances count from the instruction after the jump. With the jump at 4 and the right side in
  // 5 to 7, the count is 8 and the distance 3, which lands on 8.
  _fs->SetInstructionParam(j, 1, _fs->GetInstructionCount() - j - 1);
}

// ternary: expr '?' expr ':' expr
void CodeGenVisitor::visitTerExpr(TerExpr *e)
{
  addExprLineInfo(e);
  KVL_ASSERTF(e->op() == TO_TERNARY, "expr->op() == TO_TERNARY");
  ArenaVector<SQInteger> toFalse(_arena);
  // Falls through into the true branch; the jumps gathered here wait for the false branch's
  // position, known once the true branch is complete.
  emitConditionJumps(e->condition(), false, toFalse);
  // Reserved before either branch so that both deliver into one register. A branch whose value
  // already sits elsewhere, such as in a local, needs the move.
  SQInteger t = _fs->PushTarget();
  visitForValue(e->trueExpr());
  SQInteger r = _fs->PopTarget();
  if (r != t)
    _fs->AddInstruction(OP_MOVE, t, r);
  _fs->AddInstruction(OP_JMP, 0, 0);
  SQInteger j2 = _fs->GetCurrentPos();
  visitForValue(e->falseExpr());
  r = _fs->PopTarget();
  if (r != t)
    _fs->AddInstruction(OP_MOVE, t, r);
  _fs->SetInstructionParam(j2, 1, _fs->GetInstructionCount() - j2 - 1);
  // The false branch begins right after the jump that ends the true branch, hence `j2 + 1`.
  aimJumps(toFalse, j2 + 1);
  // The true branch jumps to this spot, so the next instruction must not merge into the false
  // branch's last one.
  _fs->_mergeAllowed = false;
}

void CodeGenVisitor::visitUnExpr(UnExpr *e)
{
  switch (e->op())
  {
    case TO_NOT: emitUnaryOp(OP_NOT, e); break;
    case TO_BNOT: emitUnaryOp(OP_BWNOT, e); break;
    case TO_NEG: emitUnaryOp(OP_NEG, e); break;
    case TO_TYPEOF: emitUnaryOp(OP_TYPEOF, e); break;
    case TO_INLINE_CONST:
    {
      // The argument is evaluated during compilation; no code is generated for it, just a load of
      // the finished value.
      SQObjectPtr v;
      evalConstant(e->argument(), v);
      emitLoadConstant(_fs->PushTarget(), v);
      break;
    }
    case TO_RESUME: emitUnaryOp(OP_RESUME, e); break;
    case TO_AWAIT: emitAwait(e); break;
    case TO_CLONE: emitUnaryOp(OP_CLONE, e); break;
    // Parentheses emit nothing and keep the visiting mode in force, so `delete (a.b)` still finds
    // a receiver and a key on the target stack.
    case TO_PAREN: e->argument()->visit(this); break;
    case TO_DELETE: emitDelete(e); break;
    default: KVL_ASSERTF(false, "!\"Invalid unary op\""); break;
  }
}

void CodeGenVisitor::emitUnaryOp(SQOpcode op, UnExpr *e)
{
  visitForValue(e->argument());
  // An operand that leaves no target has nothing to pop, so this test has to precede the pop.
  if (_fs->_targetStack.empty())
    _ctx.error(e, "cannot evaluate unary-op");
  SQInteger s = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), s, 0, 0);
}

void CodeGenVisitor::emitDelete(UnExpr *e)
{
  Expr *arg = e->argument();
  // For a field or slot this leaves the receiver and then the key as targets instead of reading
  // the value. The checks below stand before the pops because other operands do not leave that
  // pair.
  visitLhs(arg);
  Expr *u = unparen(arg);
  if (u->op() == TO_ID)
    _ctx.error(e, "can't delete an (outer) local");
  if (u->op() != TO_GETFIELD && u->op() != TO_GETSLOT)
    _ctx.error(e, "can't delete an expression");
  SQInteger k = _fs->PopTarget();
  SQInteger o = _fs->PopTarget();
  _fs->AddInstruction(OP_DELETE, _fs->PushTarget(), o, k);
}

// An await is generated as a yield of the operand's value, and it marks the function as a
// generator just as a `yield` statement does.
void CodeGenVisitor::emitAwait(UnExpr *e)
{
  if (!_fs->_isAsync)
    _ctx.error(e, "'await' can only be used inside an async function");
  Expr *u = unparen(e->argument());
  if (u->op() == TO_CALL)
  {
    CalleeInfo ci = calleeInfo(static_cast<CallExpr *>(u)->callee());
    // The -1 case is tested apart because -1 has all its bits set and would otherwise pass the
    // mask test.
    bool returnsFuture = ci.resultType != -1 && (ci.resultType & 0x8000) && !ci.isClass;
    // An unresolved callee gets no diagnostic, since whether it returns something to wait for is
    // not known here. The diagnostic does not change the code generated below.
    if (ci.known && !ci.isAsync && !ci.isNative && !returnsFuture)
      _ctx.reportDiagnostic(DI_REDUNDANT_AWAIT, e);
  }
  visitForValue(e->argument());
  if (_fs->_targetStack.empty())
    _ctx.error(e, "cannot evaluate unary-op");
  SQInteger s = _fs->PopTarget();
  SQInteger t = _fs->PushTarget();
  // A value held elsewhere, for instance in a local, is copied first so that the yield uses the
  // expression's own slot and not the local's.
  if (s != t)
    _fs->AddInstruction(OP_MOVE, t, s);
  _fs->_isGenerator = true;
  _fs->_returnExprPos = _fs->GetInstructionCount();
  _fs->AddInstruction(OP_YIELD, 1, t, _fs->GetStackSize(), 0);
}

// Used by plain and compound assignment before they emit the store. `visitIncExpr` tests the same
// flag itself in order to give its own message.
void CodeGenVisitor::checkAssignable(const Node *n, const BindingRef &b, const char *name)
{
  if (!(b.info.flags & LBI_ASSIGNABLE))
    _ctx.error(n, "can't assign to binding '%s' (probably declaring using 'local' was intended, but 'let' was used)",
      name);
}

// A `let` declared without a value takes exactly one defining assignment, in
// its own block.
void CodeGenVisitor::assignForwardDeclaration(const Node *n, BindingRef &b, Expr *value, const char *name)
{
  // `initializer` doubles as the mark that the binding has been defined: it is set below, so a
  // second assignment is caught here.
  if (b.info.initializer)
    _ctx.error(n,
      "binding '%s' is already defined; a 'let' binding accepts a single assignment (declare it with 'local' to "
      "allow more)",
      name);
  // A slot below the current block's starting stack size belongs to an enclosing block: with a
  // start of 5, local 3 is refused and local 5 is accepted. A binding captured from an outer
  // function is refused by its kind.
  if (b.kind != BK_LOCAL || b.index < _blockScope.stackSize)
    _ctx.error(n, "forward declaration '%s' must be initialized in its declaring scope", name);
  // The function's own record is updated, so later lookups see the definition, and then copied
  // back so that the caller's `b` agrees with it.
  LocalBindingInfo &info = _fs->_localInfos[SQUnsignedInteger(b.index)];
  info.initializer = value;
  info.inferredType = exprType(value);
  b.info = info;
}

// Expects the receiver and the value on the target stack, with the key between them when `key` is
// -1; otherwise `key` is a constant's index and takes no register. The pushed target stands for
// the value of the assignment expression.
void CodeGenVisitor::emitMemberStore(SQInteger key)
{
  SQInteger v = _fs->PopTarget();
  SQInteger k = key;
  SQOpcode op = OP_SETK_CACHED;
  if (key == -1)
  {
    k = _fs->PopTarget();
    op = OP_SET;
  }
  SQInteger o = _fs->PopTarget();
  KVL_ASSERTF(o < 256, "src < 256");
  _fs->AddInstruction(op, _fs->PushTarget(), k, o, v);
  // The cached form is followed by one extra word, which must come directly after its instruction.
  if (op == OP_SETK_CACHED)
    emitCachedWord();
}

// assignment: target '=' expr
void CodeGenVisitor::emitAssign(BinExpr *e)
{
  Expr *target = e->lhs();
  Expr *value = e->rhs();
  if (target->isFieldAccessExpr())
  {
    GetFieldExpr *f = static_cast<GetFieldExpr *>(target);
    SQObjectPtr name = intern(f->fieldName());
    // A plain `a.b = v` can name its key by constant index. Nullable access and names of implicit
    // type methods take the general path, where the key sits in a register.
    if (!f->isNullable() && !isImplicitTypeMethodName(name))
    {
      SQInteger key = _fs->GetConstant(name);
      visitNoFold(f->receiver());
      visitForValue(value);
      emitMemberStore(key);
      return;
    }
  }
  visitLhs(target);
  visitForValue(value);
  if (target->op() == TO_ID)
  {
    Id *id = static_cast<Id *>(target);
    BindingRef b = resolveBinding(id, true);
    if (b.kind == BK_LOCAL)
    {
      // A forward-declared `let` follows its own single-assignment rule in place of the assignable
      // flag.
      if (b.info.forwardDecl)
        assignForwardDeclaration(e, b, value, id->name());
      else
        checkAssignable(e, b, id->name());
      SQInteger v = _fs->PopTarget();
      // The local's register stays on the target stack and becomes the value of the whole
      // assignment.
      SQInteger l = _fs->TopTarget();
      _fs->AddInstruction(OP_MOVE, l, v);
      // The run-time check is emitted when the compile-time one could not settle the type, and it
      // reads the register just written.
      if (!checkDeclaredType(e, value, b.info.declaredType))
        emitTypeCheck(l, b.info.declaredType);
    }
    else if (b.kind == BK_OUTER)
    {
      // This call ends in an error for an outer binding, as its kind is not BK_LOCAL; it chooses
      // which message fits.
      if (b.info.forwardDecl)
        assignForwardDeclaration(e, b, value, id->name());
      checkAssignable(e, b, id->name());
      // Visiting an outer name as a target leaves no register behind, so the value is the one
      // thing to pop.
      SQInteger v = _fs->PopTarget();
      SQInteger t = _fs->PushTarget();
      _fs->AddInstruction(OP_SETOUTER, t, b.index, v, 0);
      if (!checkDeclaredType(e, value, b.info.declaredType))
        emitTypeCheck(v, b.info.declaredType);
    }
    else
      _ctx.error(e, "can't assign to expression");
    return;
  }
  if (target->op() == TO_GETFIELD || target->op() == TO_GETSLOT)
  {
    emitMemberStore(-1);
    return;
  }
  _ctx.error(e, "can't assign to expression");
}

// new_slot: target '<-' expr
void CodeGenVisitor::emitNewSlot(BinExpr *e)
{
  Expr *target = e->lhs();
  if (target->isFieldAccessExpr())
  {
    GetFieldExpr *f = static_cast<GetFieldExpr *>(target);
    SQObjectPtr name = intern(f->fieldName());
    if (!f->isNullable() && !isImplicitTypeMethodName(name))
    {
      SQInteger key = _fs->GetConstant(name);
      visitNoFold(f->receiver());
      visitForValue(e->rhs());
      SQInteger v = _fs->PopTarget();
      SQInteger o = _fs->PopTarget();
      _fs->AddInstruction(OP_NEWSLOTK, _fs->PushTarget(), key, o, v);
      return;
    }
  }
  visitLhs(target);
  visitForValue(e->rhs());
  // Must precede the three pops: a name as target would not have left a receiver and a key beneath
  // the value.
  if (target->op() != TO_GETFIELD && target->op() != TO_GETSLOT)
    _ctx.error(e, "can't 'create' a local slot");
  SQInteger v = _fs->PopTarget();
  SQInteger k = _fs->PopTarget();
  SQInteger o = _fs->PopTarget();
  _fs->AddInstruction(OP_NEWSLOT, _fs->PushTarget(), k, o, v);
}

// compound: target ('+=' | '-=' | '*=' | '/=' | '%=') expr
void CodeGenVisitor::emitCompoundAssign(SQOpcode op, char c, BinExpr *e)
{
  Expr *target = e->lhs();
  if (target->isFieldAccessExpr())
  {
    GetFieldExpr *f = static_cast<GetFieldExpr *>(target);
    // The second argument limits the constant's index, as the key has to fit a small operand; a
    // negative answer sends the access to the general form below.
    SQInteger key = _fs->GetConstant(intern(f->fieldName()), 255);
    if (key >= 0)
    {
      visitNoFold(f->receiver());
      // Holds a slot where the general form keeps its key. It is popped unread after the value,
      // between the value and the receiver.
      _fs->PushTarget();
      visitForValue(e->rhs());
      SQInteger u = _fs->PopTarget();
      _fs->PopTarget();
      SQInteger o = _fs->PopTarget();
      // Two registers share one operand: receiver 3 and value 5 give 3 * 65536 + 5 = 196613. The
      // operator travels as its character.
      _fs->AddInstruction(OP_COMPARITHK, _fs->PushTarget(), o * 65536 + u, key, uint8_t(c));
      return;
    }
  }
  visitLhs(target);
  visitForValue(e->rhs());
  if (target->op() == TO_ID)
  {
    Id *id = static_cast<Id *>(target);
    BindingRef b = resolveBinding(id, true);
    if (b.kind == BK_LOCAL)
    {
      checkAssignable(e, b, id->name());
      SQInteger s = _fs->PopTarget();
      // Popped to reach the register number and pushed again at once, so the updated local is also
      // the result of the expression.
      SQInteger l = _fs->PopTarget();
      _fs->PushTarget(l);
      _fs->AddInstruction(op, l, s, l, 0);
      // Checked without a compile-time attempt, since the result's type depends on the operator
      // and on the old value, not just on the right side.
      emitTypeCheck(l, b.info.declaredType);
      // Keeps later code from merging into the instructions that update the local.
      _fs->_mergeAllowed = false;
    }
    else if (b.kind == BK_OUTER)
    {
      checkAssignable(e, b, id->name());
      // The value stays on the stack while `t` is pushed, so the temporary cannot take its
      // register. The outer is read into `t`, combined and type-checked there, and then written
      // back.
      SQInteger z = _fs->TopTarget();
      SQInteger t = _fs->PushTarget();
      _fs->AddInstruction(OP_GETOUTER, t, b.index);
      _fs->AddInstruction(op, t, z, t, 0);
      emitTypeCheck(t, b.info.declaredType);
      _fs->PopTarget();
      _fs->PopTarget();
      _fs->AddInstruction(OP_SETOUTER, _fs->PushTarget(), b.index, t);
    }
    else
      _ctx.error(e, "can't assign to expression");
    return;
  }
  if (target->op() == TO_GETFIELD || target->op() == TO_GETSLOT)
  {
    SQInteger d = _fs->PopTarget();
    SQInteger k = _fs->PopTarget();
    SQInteger o = _fs->PopTarget();
    _fs->AddInstruction(OP_COMPARITH, _fs->PushTarget(), o * 65536 + d, k, uint8_t(c));
    return;
  }
  _ctx.error(e, "can't assign to expression");
}

// increment: ('++' | '--') expr | expr ('++' | '--')
void CodeGenVisitor::visitIncExpr(IncExpr *e)
{
  addExprLineInfo(e);
  Expr *arg = e->argument();
  visitLhs(arg);
  Expr *u = unparen(arg);
  if (u->op() == TO_GETFIELD || u->op() == TO_GETSLOT)
  {
    SQInteger k = _fs->PopTarget();
    SQInteger o = _fs->PopTarget();
    // The step is narrowed to a signed byte and passed as its bit pattern: 1 stays 1 and -1
    // becomes 255.
    _fs->AddInstruction(e->isPostfix() ? OP_PINC : OP_INC, _fs->PushTarget(), o, k, uint8_t(int8_t(e->diff())));
    return;
  }
  if (u->op() != TO_ID)
    _ctx.error(e, "argument of inc/dec operation is not assignable");
  BindingRef b = resolveBinding(static_cast<Id *>(u), true);
  bool assignable = (b.info.flags & LBI_ASSIGNABLE) != 0;
  uint8_t step = uint8_t(int8_t(e->diff()));
  if (b.kind == BK_LOCAL && assignable)
  {
    if (e->isPostfix())
    {
      // The postfix form needs a separate target for the old value, while the prefix form below
      // leaves the local itself as the result.
      SQInteger l = _fs->PopTarget();
      _fs->AddInstruction(OP_PINCL, _fs->PushTarget(), l, 0, step);
    }
    else
    {
      SQInteger l = _fs->TopTarget();
      _fs->AddInstruction(OP_INCL, l, l, 0, step);
    }
  }
  else if (b.kind == BK_OUTER && assignable)
  {
    SQInteger t = _fs->PushTarget();
    // Postfix keeps the old value in `t` and steps the copy in `v`, which is stored and then
    // popped. For prefix the two are one register, so the stored value is the result.
    SQInteger v = e->isPostfix() ? _fs->PushTarget() : t;
    _fs->AddInstruction(OP_GETOUTER, v, b.index);
    _fs->AddInstruction(OP_PINCL, t, v, 0, step);
    _fs->AddInstruction(OP_SETOUTER, v, b.index, v);
    if (e->isPostfix())
      _fs->PopTarget();
  }
  else
    _ctx.error(e, "argument of inc/dec operation is not assignable");
}

// array: '[' (expr | '...' expr) (',' ...)* ']'
void CodeGenVisitor::visitArrayExpr(ArrayExpr *e)
{
  addExprLineInfo(e);
  ArenaList<Expr *> &items = e->initializers();
  SQInteger count = SQInteger(items.size());
  // The last operand chooses the kind of object: 1 here, 0 for a table and 2 for a class. The
  // array stays the top target throughout, because each element's target is popped before the
  // append.
  _fs->AddInstruction(OP_NEWOBJ, _fs->PushTarget(), count, 0, 1);
  for (SQInteger i = 0; i < count; i++)
  {
    Expr *item = items[uint32_t(i)];
    if (i < kLineInfoElements && item->lineStart() != -1)
      _fs->AddLineInfo(item->lineStart(), false);
    if (item->op() == TO_SPREAD)
    {
      // Passes how many initializers follow the spread: in `[a, ...b, c]` that is 1.
      emitSpread(item, count - i - 1);
      continue;
    }
    visitForValue(item);
    SQInteger v = _fs->PopTarget();
    _fs->AddInstruction(OP_APPENDARRAY, _fs->TopTarget(), v, 0);
  }
}

void CodeGenVisitor::emitSpread(Expr *spread, SQInteger remaining)
{
  KVL_ASSERTF(spread->op() == TO_SPREAD, "spread->op() == TO_SPREAD");
  visitForValue(static_cast<UnExpr *>(spread)->argument());
  SQInteger s = _fs->PopTarget();
  // Counts up to 254 are passed exactly and larger ones become 255, so 300 is sent as 255. The
  // container must be the top target once the source is popped.
  _fs->AddInstruction(OP_SPREAD, _fs->TopTarget(), s, remaining <= kSpreadCountLimit ? remaining : 255);
}

void CodeGenVisitor::visitTableExpr(TableExpr *e)
{
  addLineInfo(e);
  _fs->AddInstruction(OP_NEWOBJ, _fs->PushTarget(), SQInteger(e->members().size()), 0, 0);
  if (e->docstring)
    _ctx.error(e, "table docstrings are not supported");
  emitTableMembers(e, false);
}

// class: 'class' ['(' base ')'] '{' members '}'
void CodeGenVisitor::visitClassExpr(ClassExpr *e)
{
  addLineInfo(e);
  // Stays -1 when there is no base. A base's target is popped before the class's is pushed, so
  // nothing but the class remains beneath the members.
  SQInteger base = -1;
  if (e->classBase())
  {
    visitNoFold(e->classBase());
    base = _fs->PopTarget();
  }
  _fs->AddInstruction(OP_NEWOBJ, _fs->PushTarget(), base, 0, 2);
  if (e->docstring)
    _fs->AddInstruction(OP_SETCLASSDOC, _fs->TopTarget(), registerDocstring(e, e->docstring));
  emitTableMembers(e, true);
}

// Expects the new table or class as the top target and leaves it there. Members are stored in
// source order, each key evaluated before its value.
void CodeGenVisitor::emitTableMembers(TableExpr *t, bool isClass)
{
  ArenaVector<KeyRecord> keys(_arena);
  ArenaList<TableMember> &members = t->members();
  for (uint32_t i = 0; i < members.size(); i++)
  {
    TableMember &m = members[i];
    // A member without a key is a spread. It takes no part in the duplicate check.
    if (!m.key)
    {
      emitSpread(m.value, 0);
      continue;
    }
    if (SQInteger(i) < kLineInfoElements && m.key->lineStart() != -1)
      _fs->AddLineInfo(m.key->lineStart(), false);
    checkDuplicateKey(keys, m.key);
    // A table's literal key becomes a constant index and takes no register. Class members always
    // compute their key into one, which is why the pop of `k` below depends on this flag.
    bool literalKey = !isClass && m.key->op() == TO_LITERAL;
    SQInteger k = -1;
    if (literalKey)
    {
      LiteralExpr *l = static_cast<LiteralExpr *>(m.key);
      switch (l->kind())
      {
        case LK_STRING: k = _fs->GetConstant(intern(l)); break;
        case LK_INT: k = _fs->GetIntegerConstant(l->asInteger()); break;
        case LK_FLOAT: k = _fs->GetFloatConstant(l->asFloat()); break;
        case LK_BOOL:
        case LK_NULL: k = _fs->GetConstant(literalValue(l)); break;
      }
    }
    else
      visitForValue(m.key);
    visitForValue(m.value);
    SQInteger v = _fs->PopTarget();
    if (!literalKey)
      k = _fs->PopTarget();
    SQInteger c = _fs->TopTarget();
    KVL_ASSERTF(c < 256, "table < 256");
    if (isClass)
      _fs->AddInstruction(OP_NEWSLOTA, (m.memberFlags & TMF_STATIC) ? 2 : 0, c, k, v);
    else
      _fs->AddInstruction(literalKey ? OP_NEWSLOTK : OP_NEWSLOT, kNoResult, k, c, v);
  }
}

// Names are compared with names and literals with literals of the same kind, so 1 and 1.0 do not
// clash. Keys of other forms are neither compared nor recorded, as their values are not known
// here.
void CodeGenVisitor::checkDuplicateKey(ArenaVector<KeyRecord> &keys, Expr *key)
{
  bool isId = key->op() == TO_ID;
  if (!isId && key->op() != TO_LITERAL)
    return;
  for (const KeyRecord &r : keys)
  {
    const Expr *old = r.key;
    if (old->op() != key->op())
      continue;
    if (isId)
    {
      const char *name = static_cast<Id *>(key)->name();
      if (strcmp(static_cast<const Id *>(old)->name(), name) == 0)
        _ctx.error(key, "duplicate key '%s'", name);
      continue;
    }
    LiteralExpr *l = static_cast<LiteralExpr *>(key);
    const LiteralExpr *o = static_cast<const LiteralExpr *>(old);
    if (o->kind() != l->kind())
      continue;
    switch (l->kind())
    {
      case LK_STRING:
        if (o->sameString(l))
          _ctx.error(key, "duplicate key '%s'", l->asString());
        break;
      case LK_INT:
        if (o->asInteger() == l->asInteger())
          _ctx.error(key, "duplicate key '%lld'", (long long)l->asInteger());
        break;
      case LK_FLOAT:
      {
        float a = o->asFloat(), b = l->asFloat();
        // Compares bits, not values: 0.0 and -0.0 count as different keys, and two NaNs with the
        // same bits as duplicates.
        if (memcmp(&a, &b, sizeof(float)) == 0)
          _ctx.error(key, "duplicate key '%g'", double(b));
      }
        break;
      case LK_BOOL:
        if (o->asBool() == l->asBool())
          _ctx.error(key, "duplicate key '%s'", l->asBool() ? "true" : "false");
        break;
      // Null has a single value, so a second null key is a duplicate without further comparison.
      case LK_NULL: _ctx.error(key, "duplicate key '%s'", "null");
    }
  }
  // Recorded after the scan, so that a key is not compared with itself.
  keys.push_back({key});
}

} // namespace SQCompilation
