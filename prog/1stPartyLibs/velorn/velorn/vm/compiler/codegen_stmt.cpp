// Code generator: statements, and the code-block expression that shares
// their jump machinery. Every jump offset is read back from the instruction
// count after the append, since an append may merge instead of adding.
//
// A breakable construct (loop, switch, code-block expression) pushes one
// entry on _breakMarks (traps opened inside it), _scopeStackSizes (its
// scope's stack size, for closing outers) and, for loops and code-block
// expressions, _continueMarks (-1: continue may not cross it). break and
// continue jumps wait in _pendingBreaks/_pendingContinues until the
// construct resolves them.
#include "codegen.h"

#include <sqstate.h>
#include <sqstring.h>

#include <string.h>

namespace SQCompilation
{

namespace
{
constexpr SQInteger kPendingJump = -1234;
constexpr SQInteger kMaxActiveTraps = 255;
constexpr int32_t kClassMask = 0x4000;
} // namespace

void CodeGenVisitor::enterBreakable(bool isLoop, bool isCodeBlock)
{
  _fs->_breakMarks.push_back(0);
  if (isLoop)
    _fs->_continueMarks.push_back(0);
  else if (isCodeBlock)
    _fs->_continueMarks.push_back(-1);
  _fs->_scopeStackSizes.push_back(_blockScope.stackSize);
}

void CodeGenVisitor::leaveBreakable(bool isLoop, bool isCodeBlock)
{
  _fs->_breakMarks.pop_back();
  if (isLoop || isCodeBlock)
    _fs->_continueMarks.pop_back();
  _fs->_scopeStackSizes.pop_back();
}

void CodeGenVisitor::resolveBreaks(SQInteger count)
{
  while (count-- > 0)
  {
    SQInteger p = _fs->_pendingBreaks.back();
    _fs->_pendingBreaks.pop_back();
    _fs->SetInstructionParams(p, 0, _fs->GetInstructionCount() - p - 1, 0, 0);
  }
}

void CodeGenVisitor::resolveContinues(SQInteger count, SQInteger target)
{
  while (count-- > 0)
  {
    SQInteger p = _fs->_pendingContinues.back();
    _fs->_pendingContinues.pop_back();
    _fs->SetInstructionParams(p, 0, target - p, 0, 0);
  }
}

void CodeGenVisitor::emitClosingOuters(SQInteger scopeStackSize)
{
  if (_fs->GetStackSize() != scopeStackSize && _fs->CountCapturedLocals(scopeStackSize) != 0)
    _fs->AddInstruction(OP_CLOSE, 0, scopeStackSize);
}

void CodeGenVisitor::visitStatementList(Block *b)
{
  for (Statement *s : b->statements())
  {
    s->visit(this);
    _fs->_mergeAllowed = false;
  }
}

// block: '{' statement* '}'
void CodeGenVisitor::visitBlock(Block *s)
{
  addLineInfo(s);
  BlockScope saved;
  beginScope(saved);
  visitStatementList(s);
  if (s->isRoot() || s->isBody())
    endScope(saved, false);
  else
    endScope(saved);
}

// A brace-less body is generated as the one-statement block it reads as:
// a line entry, a scope, and no merging into the code after it.
void CodeGenVisitor::visitBody(Statement *s)
{
  if (s->op() == TO_BLOCK)
  {
    s->visit(this);
    return;
  }
  addLineInfo(s);
  BlockScope saved;
  beginScope(saved);
  s->visit(this);
  _fs->_mergeAllowed = false;
  endScope(saved);
}

void CodeGenVisitor::visitExprStatement(ExprStatement *s)
{
  addLineInfo(s);
  visitNoFold(s->expression());
  _fs->DiscardTarget();
}

// if_stmt: 'if' '(' expr ')' stmt ['else' stmt]
void CodeGenVisitor::visitIfStatement(IfStatement *s)
{
  addLineInfo(s);
  BlockScope saved;
  beginScope(saved);
  ArenaVector<SQInteger> toElse(_arena);
  emitConditionJumps(s->condition(), false, toElse);
  visitBody(s->thenBranch());
  SQInteger e = _fs->GetInstructionCount();
  if (s->elseBranch())
  {
    _fs->AddInstruction(OP_JMP, 0, 0);
    SQInteger j = _fs->GetCurrentPos();
    visitBody(s->elseBranch());
    _fs->SetInstructionParam(j, 1, _fs->GetInstructionCount() - j - 1);
  }
  for (SQInteger jz : toElse)
    _fs->SetInstructionParam(jz, 1, e - jz - 1 + (s->elseBranch() ? 1 : 0));
  endScope(saved);
}

// The jumps taken when `cond` is false (or true, with jumpIfTrue), their
// positions added to `jumps` for the caller to aim; the code falls through
// otherwise. `a && b` leaves after whichever operand is false, `a || b`
// after whichever is true, and `!a` tests a's truth itself, so a chain of
// tests such as `!x && !y` makes no value of the whole; the operands are
// tested in their order, as the value would take them. An operand that
// decides the whole the other way (a false `a` of `a && b` when jumping on
// true) skips the rest of the test. Constant conditions and every other
// form are computed and tested whole.
void CodeGenVisitor::emitConditionJumps(Expr *cond, bool jumpIfTrue, ArenaVector<SQInteger> &jumps)
{
  Expr *u = unparen(cond);
  if (u && u->isExpression() && !isConstantExpr(u))
  {
    if (u->op() == TO_NOT)
    {
      emitConditionJumps(static_cast<UnExpr *>(u)->argument(), !jumpIfTrue, jumps);
      return;
    }
    if (u->op() == TO_ANDAND || u->op() == TO_OROR)
    {
      // The truth of the left operand that decides the whole: false for
      // `&&`, true for `||`.
      bool decidingTruth = u->op() == TO_OROR;
      addExprLineInfo(u);
      BinExpr *b = static_cast<BinExpr *>(u);
      if (decidingTruth == jumpIfTrue)
      {
        emitConditionJumps(b->lhs(), jumpIfTrue, jumps);
        emitConditionJumps(b->rhs(), jumpIfTrue, jumps);
        return;
      }
      ArenaVector<SQInteger> skips(_arena);
      emitConditionJumps(b->lhs(), decidingTruth, skips);
      emitConditionJumps(b->rhs(), jumpIfTrue, jumps);
      aimJumps(skips, _fs->GetInstructionCount());
      return;
    }
  }
  visitForValue(cond);
  _fs->AddInstruction(OP_JZ, _fs->PopTarget(), 0, jumpIfTrue ? 1 : 0);
  jumps.push_back(_fs->GetCurrentPos());
  // The next test starts after the jump, not merged into it.
  _fs->_mergeAllowed = false;
}

void CodeGenVisitor::aimJumps(const ArenaVector<SQInteger> &jumps, SQInteger target)
{
  for (SQInteger j : jumps)
    _fs->SetInstructionParam(j, 1, target - j - 1);
}

// while_stmt: 'while' '(' expr ')' stmt
// Tested once before the first pass and then after each pass, at the
// bottom: a pass costs the test's jumps alone, with no jump back to a test
// at the top. `continue` goes to the bottom test. A condition that is a
// true literal (`while (true)`) is not tested at all.
void CodeGenVisitor::visitWhileStatement(WhileStatement *s)
{
  addLineInfo(s);
  BlockScope loopScope;
  beginScope(loopScope);
  _fs->_mergeAllowed = false;
  Expr *cond = unparen(s->condition());
  bool endless = cond->op() == TO_LITERAL && !IsFalse(literalValue(static_cast<LiteralExpr *>(cond)));
  ArenaVector<SQInteger> toEnd(_arena);
  if (!endless)
    emitConditionJumps(s->condition(), false, toEnd);
  SQInteger start = _fs->GetInstructionCount();
  SQInteger breaks = SQInteger(_fs->_pendingBreaks.size());
  SQInteger continues = SQInteger(_fs->_pendingContinues.size());
  enterBreakable(true, false);
  BlockScope bodyScope;
  beginScope(bodyScope);
  visitBody(s->body());
  endScope(bodyScope);
  SQInteger c = _fs->GetInstructionCount() - 1;
  _fs->_mergeAllowed = false;
  if (endless)
    _fs->AddInstruction(OP_JMP, 0, start - _fs->GetInstructionCount() - 1);
  else
  {
    addLineInfo(s->condition());
    ArenaVector<SQInteger> toBody(_arena);
    emitConditionJumps(s->condition(), true, toBody);
    aimJumps(toBody, start);
    aimJumps(toEnd, _fs->GetInstructionCount());
  }
  resolveContinues(SQInteger(_fs->_pendingContinues.size()) - continues, c);
  resolveBreaks(SQInteger(_fs->_pendingBreaks.size()) - breaks);
  leaveBreakable(true, false);
  endScope(loopScope);
}

// do_while_stmt: 'do' stmt 'while' '(' expr ')'
void CodeGenVisitor::visitDoWhileStatement(DoWhileStatement *s)
{
  addLineInfo(s);
  BlockScope loopScope;
  beginScope(loopScope);
  _fs->_mergeAllowed = false;
  SQInteger start = _fs->GetInstructionCount();
  SQInteger breaks = SQInteger(_fs->_pendingBreaks.size());
  SQInteger continues = SQInteger(_fs->_pendingContinues.size());
  enterBreakable(true, false);
  BlockScope bodyScope;
  beginScope(bodyScope);
  visitBody(s->body());
  endScope(bodyScope);
  SQInteger c = _fs->GetInstructionCount() - 1;
  _fs->_mergeAllowed = false;
  ArenaVector<SQInteger> toBody(_arena);
  emitConditionJumps(s->condition(), true, toBody);
  aimJumps(toBody, start);
  resolveContinues(SQInteger(_fs->_pendingContinues.size()) - continues, c);
  resolveBreaks(SQInteger(_fs->_pendingBreaks.size()) - breaks);
  leaveBreakable(true, false);
  endScope(loopScope);
}

// for_stmt: 'for' '(' [init] ';' [expr] ';' [expr] ')' stmt
void CodeGenVisitor::visitForStatement(ForStatement *s)
{
  addLineInfo(s);
  BlockScope saved;
  beginScope(saved);
  if (Node *init = s->initializer())
  {
    bool savedLhs = _lhsMode;
    _lhsMode = false;
    init->visit(this);
    _lhsMode = savedLhs;
    if (init->isExpression())
      _fs->PopTarget();
  }
  _fs->_mergeAllowed = false;
  ArenaVector<SQInteger> toEnd(_arena);
  if (s->condition())
  {
    _fs->_mergeAllowed = false;
    emitConditionJumps(s->condition(), false, toEnd);
  }
  SQInteger start = _fs->GetInstructionCount();
  ArenaVector<SQInstruction> modifier(_arena);
  // The modifier's line entries, last first, positions counted from its
  // first instruction: they move behind the body with its instructions.
  ArenaVector<SQLineInfo> modifierLines(_arena);
  if (s->modifier())
  {
    _fs->_mergeAllowed = false;
    visitNoFold(s->modifier());
    _fs->DiscardTarget();
    for (SQInteger i = start; i < _fs->GetInstructionCount(); i++)
      modifier.push_back(_fs->GetInstruction(i));
    _fs->PopInstructions(_fs->GetInstructionCount() - start);
    while (!_fs->_lineInfos.empty() && _fs->_lineInfos.back()._op >= start)
    {
      SQLineInfo li = _fs->_lineInfos.back();
      li._op -= SQInt32(start);
      modifierLines.push_back(li);
      _fs->_lineInfos.pop_back();
    }
    _fs->_lastLine = 0;
  }
  _fs->_mergeAllowed = false;
  SQInteger breaks = SQInteger(_fs->_pendingBreaks.size());
  SQInteger continues = SQInteger(_fs->_pendingContinues.size());
  enterBreakable(true, false);
  visitBody(s->body());
  SQInteger c = _fs->GetInstructionCount() - 1;
  // The modifier was compiled in one piece: its words append as they were.
  // Without a line entry of their own they would count as the body's last
  // line.
  _fs->_mergeAllowed = false;
  if (s->modifier())
    addLineInfo(s->modifier());
  SQInteger nextLine = SQInteger(modifierLines.size()) - 1;
  for (SQInteger i = 0; i < SQInteger(modifier.size()); i++)
  {
    for (; nextLine >= 0 && modifierLines[nextLine]._op == i; nextLine--)
      _fs->ReplayLineInfo(modifierLines[nextLine]);
    _fs->_instructionBuffer.push_back(modifier[i]);
    _fs->_mergeAllowed = true;
  }
  if (s->condition())
  {
    _fs->_mergeAllowed = false;
    addLineInfo(s->condition());
    ArenaVector<SQInteger> toBody(_arena);
    emitConditionJumps(s->condition(), true, toBody);
    aimJumps(toBody, start);
  }
  else
    _fs->AddInstruction(OP_JMP, 0, start - _fs->GetInstructionCount() - 1);
  aimJumps(toEnd, _fs->GetInstructionCount());
  _fs->_mergeAllowed = true;
  resolveContinues(SQInteger(_fs->_pendingContinues.size()) - continues, c);
  resolveBreaks(SQInteger(_fs->_pendingBreaks.size()) - breaks);
  leaveBreakable(true, false);
  endScope(saved);
}

// foreach_stmt: 'foreach' '(' [idx ','] val 'in' expr ')' stmt
void CodeGenVisitor::visitForeachStatement(ForeachStatement *s)
{
  addLineInfo(s);
  BlockScope saved;
  beginScope(saved);
  visitNoFold(s->container());
  SQInteger container = _fs->TopTarget();
  KVL_ASSERTF(s->val()->op() == TO_VAR && s->val()->initializer() == nullptr,
    "foreachLoop->val()->op() == TO_VAR && ((VarDecl *)foreachLoop->val())->initializer() == nullptr");
  SQObjectPtr idxName = intern(s->idx() ? s->idx()->name() : "@INDEX@");
  SQObjectPtr valName = intern(s->val()->name());
  if (s->idx())
    checkFunctionNameConflict(s->idx(), idxName, "Foreach variable");
  if (strncmp(s->val()->name(), "@FE_VAL", 7) != 0)
    checkFunctionNameConflict(s->val(), valName, "Foreach variable");
  LocalBindingInfo info;
  SQInteger first = _fs->PushLocalVariable(idxName, info);
  _fs->PushLocalVariable(valName, info);
  _fs->PushLocalVariable(intern("@ITERATOR@"), info);

  _fs->AddInstruction(OP_PREFOREACH, container, 0, first, 0);
  SQInteger b = _fs->GetCurrentPos();
  _fs->AddInstruction(OP_POSTFOREACH, container, 0, first);
  SQInteger g = _fs->GetCurrentPos();
  SQInteger breaks = SQInteger(_fs->_pendingBreaks.size());
  SQInteger continues = SQInteger(_fs->_pendingContinues.size());
  enterBreakable(true, false);
  visitBody(s->body());
  SQInteger t = _fs->GetInstructionCount();
  _fs->AddInstruction(OP_FOREACH, container, g - t, first, 0);
  _fs->SetInstructionParam(b, 1, t - b);
  _fs->SetInstructionParam(g, 1, _fs->GetInstructionCount() - g - 1);
  resolveContinues(SQInteger(_fs->_pendingContinues.size()) - continues, t - 1);
  resolveBreaks(SQInteger(_fs->_pendingBreaks.size()) - breaks);
  leaveBreakable(true, false);
  _fs->PopTarget();
  endScope(saved);
}

// switch_stmt: 'switch' '(' expr ')' '{' ('case' expr ':' stmts)* ['default' ':' stmts] '}'
void CodeGenVisitor::visitSwitchStatement(SwitchStatement *s)
{
  addLineInfo(s);
  BlockScope saved;
  beginScope(saved);
  visitNoFold(s->expression());
  SQInteger e = _fs->TopTarget();
  SQInteger breaks = SQInteger(_fs->_pendingBreaks.size());
  enterBreakable(false, false);
  SQInteger next = -1;
  bool first = true;
  for (SwitchCase &c : s->cases())
  {
    SQInteger skip = -1;
    if (!first)
    {
      _fs->AddInstruction(OP_JMP, 0, 0);
      skip = _fs->GetCurrentPos();
      _fs->SetInstructionParam(next, 1, _fs->GetInstructionCount() - next - 1);
    }
    first = false;
    visitForValue(c.val);
    SQInteger v = _fs->PopTarget();
    bool extra = _fs->IsLocal(SQUnsignedInteger(v));
    SQInteger result = extra ? _fs->PushTarget() : v;
    _fs->AddInstruction(OP_EQ, result, v, e, 0);
    _fs->AddInstruction(OP_JZ, result, 0, 0);
    if (extra)
      _fs->PopTarget();
    if (skip != -1)
      _fs->SetInstructionParam(skip, 1, _fs->GetInstructionCount() - skip - 1);
    next = _fs->GetCurrentPos();
    BlockScope caseScope;
    beginScope(caseScope);
    c.stmt->visit(this);
    endScope(caseScope);
  }
  if (next != -1)
    _fs->SetInstructionParam(next, 1, _fs->GetInstructionCount() - next - 1);
  if (s->defaultCase().stmt)
  {
    BlockScope defScope;
    beginScope(defScope);
    s->defaultCase().stmt->visit(this);
    endScope(defScope);
  }
  _fs->PopTarget();
  resolveBreaks(SQInteger(_fs->_pendingBreaks.size()) - breaks);
  leaveBreakable(false, false);
  endScope(saved);
}

void CodeGenVisitor::visitBreakStatement(BreakStatement *s)
{
  addLineInfo(s);
  if (_fs->_breakMarks.empty())
    _ctx.error(s, "'break' has to be in a loop block");
  if (_fs->_breakMarks.back() > 0)
    _fs->AddInstruction(OP_POPTRAP, _fs->_breakMarks.back());
  emitClosingOuters(_fs->_scopeStackSizes.back());
  _fs->AddInstruction(OP_JMP, 0, kPendingJump);
  _fs->_pendingBreaks.push_back(_fs->GetCurrentPos());
}

void CodeGenVisitor::visitContinueStatement(ContinueStatement *s)
{
  addLineInfo(s);
  if (_fs->_continueMarks.empty() || _fs->_continueMarks.back() < 0)
    _ctx.error(s, "'continue' has to be in a loop block");
  if (_fs->_continueMarks.back() > 0)
    _fs->AddInstruction(OP_POPTRAP, _fs->_continueMarks.back());
  emitClosingOuters(_fs->_scopeStackSizes.back());
  _fs->AddInstruction(OP_JMP, 0, kPendingJump);
  _fs->_pendingContinues.push_back(_fs->GetCurrentPos());
}

// try_stmt: 'try' stmt ('catch' '(' [type] id ')' stmt)+
void CodeGenVisitor::visitTryStatement(TryStatement *s)
{
  addLineInfo(s);
  ArenaList<CatchClause> &clauses = s->catches();
  SQInteger n = SQInteger(clauses.size());
  if (n + _fs->_activeTraps > kMaxActiveTraps)
    _ctx.error(s, "too many active catch clauses: bytecode supports at most 255 simultaneously active traps per "
                  "function");
  for (CatchClause &c : clauses)
    if (c.exceptionType)
    {
      visitNoFold(c.exceptionType);
      _fs->AddInstruction(OP_CHECKTYPE, _fs->TopTarget(), kClassMask);
      _fs->PopTarget();
    }
  ArenaVector<SQInteger> traps(_arena);
  for (SQInteger k = 0; k < n; k++)
    traps.push_back(-1);
  for (SQInteger k = n - 1; k >= 0; k--)
  {
    CatchClause &c = clauses[uint32_t(k)];
    SQInteger w = 0;
    if (c.exceptionType)
    {
      visitNoFold(c.exceptionType);
      w = _fs->TopTarget();
    }
    _fs->AddInstruction(OP_PUSHTRAP, 0, 0, w, c.exceptionType ? 1 : 0);
    traps[uint32_t(k)] = _fs->GetCurrentPos();
    if (c.exceptionType)
      _fs->PopTarget();
    _fs->_activeTraps++;
  }
  bool markBreaks = !_fs->_breakMarks.empty();
  bool markContinues = !_fs->_continueMarks.empty() && _fs->_continueMarks.back() >= 0;
  if (markBreaks)
    _fs->_breakMarks.back() += n;
  if (markContinues)
    _fs->_continueMarks.back() += n;
  BlockScope saved;
  beginScope(saved);
  s->tryStatement()->visit(this);
  endScope(saved);
  _fs->_activeTraps -= n;
  _fs->AddInstruction(OP_POPTRAP, n);
  if (markBreaks)
    _fs->_breakMarks.back() -= n;
  if (markContinues)
    _fs->_continueMarks.back() -= n;
  _fs->AddInstruction(OP_JMP, 0, 0);
  SQInteger j = _fs->GetCurrentPos();

  ArenaVector<SQInteger> exits(_arena);
  for (SQInteger k = 0; k < n; k++)
  {
    CatchClause &c = clauses[uint32_t(k)];
    SQInteger trap = traps[uint32_t(k)];
    _fs->SetInstructionParam(trap, 1, _fs->GetInstructionCount() - trap - 1);
    BlockScope clauseScope;
    beginScope(clauseScope);
    SQObjectPtr name = intern(c.exceptionId->name());
    checkFunctionNameConflict(c.exceptionId, name, "Catch variable");
    SQInteger slot = _fs->PushLocalVariable(name, LocalBindingInfo());
    _fs->SetInstructionParam(trap, 0, slot);
    if (k != n - 1)
      _fs->AddInstruction(OP_POPTRAP, n - k - 1);
    c.catchStatement->visit(this);
    endScope(clauseScope);
    if (k != n - 1)
    {
      _fs->AddInstruction(OP_JMP, 0, 0);
      exits.push_back(_fs->GetCurrentPos());
    }
  }
  _fs->SetInstructionParams(j, 0, (_fs->GetInstructionCount() - 1) - j, 0, 0);
  for (SQInteger p : exits)
    _fs->SetInstructionParams(p, 0, (_fs->GetInstructionCount() - 1) - p, 0, 0);
}

void CodeGenVisitor::visitTerminateStatement(TerminateStatement *s)
{
  addLineInfo(s);
  if (s->argument())
    visitForValue(s->argument());
}

void CodeGenVisitor::visitReturnStatement(ReturnStatement *s)
{
  SQInteger r = _fs->GetInstructionCount();
  visitTerminateStatement(s);
  Expr *arg = s->argument();
  if (!_fs->_blockExprTargets.empty())
  {
    const CodeBlockFrame &frame = _codeBlocks.back();
    KVL_ASSERTF(frame.fs == _fs, "the innermost code block belongs to this function");
    SQInteger traps = 0;
    for (SQUnsignedInteger i = frame.markIndex; i < _fs->_breakMarks.size(); i++)
      traps += _fs->_breakMarks[i];
    if (traps > 0)
      _fs->AddInstruction(OP_POPTRAP, traps);
    SQInteger target = _fs->_blockExprTargets.back();
    if (arg)
      _fs->AddInstruction(OP_MOVE, target, _fs->PopTarget());
    else
      _fs->AddInstruction(OP_LOADNULLS, target, 1);
    emitClosingOuters(_fs->_scopeStackSizes[frame.markIndex]);
    _fs->AddInstruction(OP_JMP, 0, kPendingJump);
    _codeBlockReturns.push_back(_fs->GetCurrentPos());
    return;
  }
  if (_fs->_activeTraps > 0)
    _fs->AddInstruction(OP_POPTRAP, _fs->_activeTraps);
  if (arg)
  {
    _fs->_returnExprPos = r;
    SQInteger v = _fs->PopTarget();
    if (!_fs->_isGenerator && !checkDeclaredType(s, arg, _fs->_returnTypeMask))
      emitTypeCheck(v, _fs->_returnTypeMask);
    if (_fs->_isAsync)
    {
      Expr *e = unparen(arg);
      if (e->op() == TO_CALL)
      {
        CalleeInfo ci = calleeInfo(static_cast<CallExpr *>(e)->callee());
        if (ci.known && ci.isAsync && !ci.isNative &&
            (_fs->_returnTypeMask == -1 || !(_fs->_returnTypeMask & 0x8000)))
          _ctx.reportDiagnostic(DiagnosticsId::DI_ASYNC_RETURN_FUTURE, s);
      }
    }
    _fs->AddInstruction(OP_RETURN, 1, v);
  }
  else
  {
    if (!(_fs->_returnTypeMask & 0x1) && !_fs->_isGenerator)
      _ctx.error(s, "Return type differs from the declared type");
    _fs->AddInstruction(OP_RETURN, 0xFF, 0);
    _fs->_returnExprPos = -1;
  }
}

void CodeGenVisitor::visitYieldStatement(YieldStatement *s)
{
  if (_fs->_isAsync)
    _ctx.error(s, "'yield' is not allowed inside an async function; use 'await'");
  SQInteger y = _fs->GetInstructionCount();
  _fs->_isGenerator = true;
  visitTerminateStatement(s);
  if (s->argument())
  {
    _fs->_returnExprPos = y;
    SQInteger v = _fs->PopTarget();
    if (!checkDeclaredType(s, s->argument(), _fs->_returnTypeMask))
      emitTypeCheck(v, _fs->_returnTypeMask);
    _fs->AddInstruction(OP_YIELD, 1, v, _fs->GetStackSize(), 0);
  }
  else
  {
    if (!(_fs->_returnTypeMask & 0x1))
      _ctx.error(s, "Yield type differs from the declared type");
    _fs->AddInstruction(OP_YIELD, 0xFF, 0, _fs->GetStackSize(), 0);
    _fs->_returnExprPos = -1;
  }
}

void CodeGenVisitor::visitThrowStatement(ThrowStatement *s)
{
  visitTerminateStatement(s);
  _fs->AddInstruction(OP_THROW, _fs->PopTarget(), 0);
}

// code_block_expr: a block whose `return` gives the expression's value
void CodeGenVisitor::visitCodeBlockExpr(CodeBlockExpr *e)
{
  addExprLineInfo(e);
  SQInteger r = _fs->PushTarget();
  _fs->AddInstruction(OP_LOADNULLS, r, 1);
  BlockScope saved;
  beginScope(saved);
  SQInteger breaks = SQInteger(_fs->_pendingBreaks.size());
  enterBreakable(false, true);
  _fs->_blockExprTargets.push_back(r);
  _codeBlocks.push_back({_fs, uint32_t(_fs->_breakMarks.size() - 1), _codeBlockReturns.size()});
  e->block()->visit(this);
  resolveBreaks(SQInteger(_fs->_pendingBreaks.size()) - breaks);
  while (_codeBlockReturns.size() > _codeBlocks.back().firstReturn)
  {
    SQInteger p = _codeBlockReturns.back();
    _codeBlockReturns.pop_back();
    _fs->SetInstructionParams(p, 0, _fs->GetInstructionCount() - p - 1, 0, 0);
  }
  _codeBlocks.pop_back();
  _fs->_blockExprTargets.pop_back();
  leaveBreakable(false, true);
  endScope(saved);
}

} // namespace SQCompilation
