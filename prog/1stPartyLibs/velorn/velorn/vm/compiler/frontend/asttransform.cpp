// Dispatch of tree rewrites and the in-place rewrite of each node's children,
// with the group checks that keep a rewritten tree well formed.
#include "ast.h"

namespace SQCompilation
{

// Picks the Transformer method by node kind and hands back the node it returns, which may be a
// different one. The caller has to store that result in place of the old pointer. This function
// does not visit children itself; transformChildren does that.
Node *Node::transform(Transformer *t)
{
  switch (op())
  {
    case TO_BLOCK: return t->transformBlock(static_cast<Block *>(this));
    case TO_IF: return t->transformIfStatement(static_cast<IfStatement *>(this));
    case TO_WHILE: return t->transformWhileStatement(static_cast<WhileStatement *>(this));
    case TO_DOWHILE: return t->transformDoWhileStatement(static_cast<DoWhileStatement *>(this));
    case TO_FOR: return t->transformForStatement(static_cast<ForStatement *>(this));
    case TO_FOREACH: return t->transformForeachStatement(static_cast<ForeachStatement *>(this));
    case TO_SWITCH: return t->transformSwitchStatement(static_cast<SwitchStatement *>(this));
    case TO_TRY: return t->transformTryStatement(static_cast<TryStatement *>(this));
    case TO_RETURN: return t->transformReturnStatement(static_cast<ReturnStatement *>(this));
    case TO_YIELD: return t->transformYieldStatement(static_cast<YieldStatement *>(this));
    case TO_THROW: return t->transformThrowStatement(static_cast<ThrowStatement *>(this));
    case TO_BREAK: return t->transformBreakStatement(static_cast<BreakStatement *>(this));
    case TO_CONTINUE: return t->transformContinueStatement(static_cast<ContinueStatement *>(this));
    case TO_EXPR_STMT: return t->transformExprStatement(static_cast<ExprStatement *>(this));
    case TO_EMPTY: return t->transformEmptyStatement(static_cast<EmptyStatement *>(this));
    // These two kinds have no Transformer method, so a rewrite cannot replace them and they come
    // back as they are.
    case TO_DIRECTIVE:
    case TO_IMPORT: return this;
    case TO_ID: return t->transformId(static_cast<Id *>(this));
    case TO_COMMA: return t->transformCommaExpr(static_cast<CommaExpr *>(this));
    case TO_CODE_BLOCK_EXPR: return t->transformCodeBlockExpr(static_cast<CodeBlockExpr *>(this));
    case TO_LITERAL: return t->transformLiteralExpr(static_cast<LiteralExpr *>(this));
    case TO_ROOT_TABLE_ACCESS: return t->transformRootTableAccessExpr(static_cast<RootTableAccessExpr *>(this));
    case TO_INC: return t->transformIncExpr(static_cast<IncExpr *>(this));
    case TO_ARRAY: return t->transformArrayExpr(static_cast<ArrayExpr *>(this));
    case TO_TABLE: return t->transformTableExpr(static_cast<TableExpr *>(this));
    case TO_CLASS: return t->transformClassExpr(static_cast<ClassExpr *>(this));
    case TO_FUNCTION: return t->transformFunctionExpr(static_cast<FunctionExpr *>(this));
    case TO_GETFIELD: return t->transformGetFieldExpr(static_cast<GetFieldExpr *>(this));
    case TO_SETFIELD: return t->transformSetFieldExpr(static_cast<SetFieldExpr *>(this));
    case TO_GETSLOT: return t->transformGetSlotExpr(static_cast<GetSlotExpr *>(this));
    case TO_SETSLOT: return t->transformSetSlotExpr(static_cast<SetSlotExpr *>(this));
    case TO_CALL: return t->transformCallExpr(static_cast<CallExpr *>(this));
    case TO_TERNARY: return t->transformTerExpr(static_cast<TerExpr *>(this));
    case TO_VAR: return t->transformVarDecl(static_cast<VarDecl *>(this));
    case TO_PARAM: return t->transformParamDecl(static_cast<ParamDecl *>(this));
    case TO_CONST: return t->transformConstDecl(static_cast<ConstDecl *>(this));
    case TO_ENUM: return t->transformEnumDecl(static_cast<EnumDecl *>(this));
    case TO_DECL_GROUP: return t->transformDeclGroup(static_cast<DeclGroup *>(this));
    case TO_DESTRUCTURE: return t->transformDestructuringDecl(static_cast<DestructuringDecl *>(this));
    // Binary and unary operators are recognised by group and share one method per group. They are
    // tested after the cases above, so a kind with its own case never gets here. A kind outside
    // both groups trips the assertion.
    default:
      if (BinExpr::matches(op()))
        return t->transformBinExpr(static_cast<BinExpr *>(this));
      if (UnExpr::matches(op()))
        return t->transformUnExpr(static_cast<UnExpr *>(this));
      KVL_ASSERTF(0 && "Unknown tree type", "0 && \"Unknown tree type\"");
      return this;
  }
}

namespace
{
// Rewrites one statement slot in place. A declaration may take the place of a statement, but an
// expression may not. The slot must not be null, so callers test optional ones, such as an else
// branch, beforehand.
template <typename T>
void stmt(T *&slot, Transformer *t)
{
  Node *r = slot->transform(t);
  KVL_ASSERTF(r->isStatement() || r->isDeclaration(), "isStatement() || isDeclaration()");
  slot = static_cast<T *>(r);
}

// Rewrites one expression slot in place. Null is accepted and stays null, which lets callers pass
// optional parts unchecked, such as the argument of a bare return or a missing for condition.
void expr(Expr *&slot, Transformer *t)
{
  if (!slot)
    return;
  Node *r = slot->transform(t);
  KVL_ASSERTF(r->isExpression(), "isExpression()");
  slot = static_cast<Expr *>(r);
}

// For places where the grammar needs a name: the replacement must again be an Id, not just any
// expression. Null is not accepted here.
void id(Id *&slot, Transformer *t)
{
  Node *r = slot->transform(t);
  KVL_ASSERTF(r->op() == TO_ID, "_op == TO_ID");
  slot = static_cast<Id *>(r);
}

// The replacement must again be a variable declaration. Null is skipped because a foreach may have
// no index variable.
void var(VarDecl *&slot, Transformer *t)
{
  if (!slot)
    return;
  Node *r = slot->transform(t);
  KVL_ASSERTF(r->op() == TO_VAR, "op() == TO_VAR");
  slot = static_cast<VarDecl *>(r);
}
} // namespace

// Runs the transformer on each child and writes the result back into the slot it came from, while
// this node itself stays in place. Kinds without child nodes, such as break or a literal, fall
// through to the end and change nothing.
void Node::transformChildren(Transformer *t)
{
  switch (op())
  {
    case TO_BLOCK:
      // The loop variable is a reference to the list's own pointer, so the new statement lands in
      // the list. Each entry is swapped for exactly one other; to remove a statement, a
      // transformer has to return some statement that does nothing.
      for (Statement *&s : static_cast<Block *>(this)->statements())
        stmt(s, t);
      return;
    case TO_IF: {
      IfStatement *s = static_cast<IfStatement *>(this);
      expr(s->conditionRef(), t);
      stmt(s->thenBranchRef(), t);
      if (s->elseBranch())
        stmt(s->elseBranchRef(), t);
      return;
    }
    case TO_WHILE:
      expr(static_cast<WhileStatement *>(this)->conditionRef(), t);
      stmt(static_cast<LoopStatement *>(this)->bodyRef(), t);
      return;
    case TO_DOWHILE:
      // The body comes before the condition, as in the source, and the reverse of while above. A
      // transformer that carries state from node to node sees the children in this order.
      stmt(static_cast<LoopStatement *>(this)->bodyRef(), t);
      expr(static_cast<DoWhileStatement *>(this)->conditionRef(), t);
      return;
    case TO_FOR: {
      ForStatement *s = static_cast<ForStatement *>(this);
      // The initializer may be a declaration or an expression, so its slot is a plain Node and
      // neither group check fits. The modifier is visited before the body, which is source order
      // and not the order of execution.
      if (s->initializer())
        s->initializerRef() = s->initializer()->transform(t);
      expr(s->conditionRef(), t);
      expr(s->modifierRef(), t);
      stmt(s->bodyRef(), t);
      return;
    }
    case TO_FOREACH: {
      ForeachStatement *s = static_cast<ForeachStatement *>(this);
      // The loop variables are visited before the container, so a transformer that tracks names
      // meets the declarations first.
      var(s->idxRef(), t);
      var(s->valRef(), t);
      expr(s->containerRef(), t);
      stmt(s->bodyRef(), t);
      return;
    }
    case TO_SWITCH: {
      SwitchStatement *s = static_cast<SwitchStatement *>(this);
      expr(s->expressionRef(), t);
      for (SwitchCase &c : s->cases())
      {
        expr(c.val, t);
        stmt(c.stmt, t);
      }
      // A switch without a default has a null statement here, and stmt would dereference it.
      if (s->defaultCase().stmt)
        stmt(s->defaultCase().stmt, t);
      return;
    }
    case TO_TRY: {
      TryStatement *s = static_cast<TryStatement *>(this);
      stmt(s->tryStatementRef(), t);
      for (CatchClause &c : s->catches())
      {
        // The type is optional in a catch clause while the exception name is not, so only the type
        // is tested before calling id.
        if (c.exceptionType)
          id(c.exceptionType, t);
        id(c.exceptionId, t);
        stmt(c.catchStatement, t);
      }
      return;
    }
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW: expr(static_cast<TerminateStatement *>(this)->argumentRef(), t); return;
    case TO_EXPR_STMT: expr(static_cast<ExprStatement *>(this)->expressionRef(), t); return;
    case TO_CODE_BLOCK_EXPR: {
      Node *r = static_cast<CodeBlockExpr *>(this)->block()->transform(t);
      KVL_ASSERTF(r->op() == TO_BLOCK, "_block->op() == TO_BLOCK");
      return;
    }
    case TO_INC: expr(static_cast<IncExpr *>(this)->argumentRef(), t); return;
    // The field name is a string and not a child node, so the receiver is all there is to visit.
    // The slot forms below also visit their key, which is an expression.
    case TO_GETFIELD: expr(static_cast<AccessExpr *>(this)->receiverRef(), t); return;
    case TO_SETFIELD:
      expr(static_cast<AccessExpr *>(this)->receiverRef(), t);
      expr(static_cast<SetFieldExpr *>(this)->valueRef(), t);
      return;
    case TO_GETSLOT:
      expr(static_cast<AccessExpr *>(this)->receiverRef(), t);
      expr(static_cast<GetSlotExpr *>(this)->keyRef(), t);
      return;
    case TO_SETSLOT:
      expr(static_cast<AccessExpr *>(this)->receiverRef(), t);
      expr(static_cast<SetSlotExpr *>(this)->keyRef(), t);
      expr(static_cast<SetSlotExpr *>(this)->valueRef(), t);
      return;
    case TO_TERNARY: {
      TerExpr *e = static_cast<TerExpr *>(this);
      expr(e->conditionRef(), t);
      expr(e->trueExprRef(), t);
      expr(e->falseExprRef(), t);
      return;
    }
    case TO_CALL: {
      CallExpr *e = static_cast<CallExpr *>(this);
      expr(e->calleeRef(), t);
      for (Expr *&a : e->arguments())
        expr(a, t);
      return;
    }
    case TO_COMMA:
      for (Expr *&a : static_cast<CommaExpr *>(this)->expressions())
        expr(a, t);
      return;
    case TO_ARRAY:
      for (Expr *&a : static_cast<ArrayExpr *>(this)->initializers())
        expr(a, t);
      return;
    case TO_CLASS:
      // The key and the base may both be null, and expr skips them. The members are then handled
      // by the table case, which works because a class is also a TableExpr.
      expr(static_cast<ClassExpr *>(this)->classKeyRef(), t);
      expr(static_cast<ClassExpr *>(this)->classBaseRef(), t);
      [[fallthrough]];
    case TO_TABLE:
      for (TableMember &m : static_cast<TableExpr *>(this)->members())
      {
        // A member without a key, such as a spread, has a null key that expr leaves alone.
        expr(m.key, t);
        expr(m.value, t);
      }
      return;
    case TO_FUNCTION: {
      FunctionExpr *f = static_cast<FunctionExpr *>(this);
      // Each parameter is replaced first, and the replacement must again be a parameter.
      for (ParamDecl *&p : f->parameters())
      {
        Node *r = p->transform(t);
        KVL_ASSERTF(r->op() == TO_PARAM, "op() == TO_PARAM");
        p = static_cast<ParamDecl *>(r);
      }
      // This second pass reads the list after the replacement, so it visits the patterns of the
      // new parameters and not those of the old ones. It also means that for f({a}, b = 1) both
      // parameters are handled before the pattern {a}.
      for (ParamDecl *p : f->parameters())
        if (p->destructuring)
        {
          Node *r = p->destructuring->transform(t);
          KVL_ASSERTF(r->op() == TO_DESTRUCTURE, "_op == TO_DESTRUCTURE");
          p->destructuring = static_cast<DestructuringDecl *>(r);
        }
      Node *b = f->body()->transform(t);
      KVL_ASSERTF(b->op() == TO_BLOCK, "op() == TO_BLOCK");
      // The body is stored through a setter, so a transformer may return a different block, as
      // long as it is a block.
      f->setBody(static_cast<Block *>(b));
      return;
    }
    case TO_VAR:
    // This covers the initializer of a variable and the default value of a parameter, either of
    // which may be absent. A parameter's pattern is not visited here but in the function case
    // above.
    case TO_PARAM: expr(static_cast<ValueDecl *>(this)->expressionRef(), t); return;
    case TO_CONST: expr(static_cast<ConstDecl *>(this)->valueRef(), t); return;
    case TO_DECL_GROUP:
      for (VarDecl *&d : static_cast<DeclGroup *>(this)->declarations())
        var(d, t);
      return;
    case TO_DESTRUCTURE: {
      DestructuringDecl *d = static_cast<DestructuringDecl *>(this);
      // The members, with their own default values, come before the expression being taken apart,
      // as they do in the source. That expression may be null, and expr then does nothing.
      for (VarDecl *&m : d->declarations())
        var(m, t);
      expr(d->initExpressionRef(), t);
      return;
    }
    default:
      if (BinExpr::matches(op()))
      {
        expr(static_cast<BinExpr *>(this)->lhsRef(), t);
        expr(static_cast<BinExpr *>(this)->rhsRef(), t);
      }
      else if (UnExpr::matches(op()))
        expr(static_cast<UnExpr *>(this)->argumentRef(), t);
      return;
  }
}

} // namespace SQCompilation
