// The code generator: walks one script's syntax tree and writes each
// function's bytecode through its SQFuncState, from which the prototypes are
// built.
//
// Every name is resolved at compile time (a local, an outer value, a
// constant, enum or import binding, or the function's own name). Expressions
// follow one target discipline: compiled as a value, an expression leaves
// exactly one slot on the function state's target stack; in left-hand-side
// mode member reads leave object and key instead. Block scopes carry their
// own constant tables; the bindings table sits at the bottom of that stack.
//
// One generator serves one run: the driver constructs it, calls generate
// once and destroys it. Errors unwind with CompilerError out of generate,
// which then destroys every function state it made.
#pragma once

#include "arena.h"
#include "ast.h"
#include "compilationcontext.h"
#include "sqfuncstate.h"

#include <sqobject.h>
#include <squtils.h>

#include <unordered_map>

class SQVM;
class SQTable;

namespace SQCompilation
{

enum BindingKind : int32_t
{
  BK_NONE = 0,
  BK_LOCAL = 1,    // a live local of the current function; index is its slot
  BK_CALLEE = 2,   // the name of the function being generated
  BK_OUTER = 3,    // a local of an enclosing function; index is the outer index (-1 when only looked up)
  BK_CONSTANT = 4, // constant, enum or import binding; value holds it
};

struct BindingRef
{
  BindingKind kind = BK_NONE;
  SQInteger index = -1;
  LocalBindingInfo info;
  SQObjectPtr value;
};

// What is known at compile time about the function a call expression calls.
struct CalleeInfo
{
  bool known = false;
  bool isAsync = false;
  bool isNative = false;
  bool isClass = false;
  int32_t resultType = -1;
};

class CodeGenVisitor : public Visitor
{
public:
  // bindings: a table whose keys resolve as constants in the whole script,
  // or null.
  CodeGenVisitor(Arena *arena, const SQObjectPtr *bindings, SQVM *vm, const char *sourceName,
    SQCompilationContext &ctx);
  ~CodeGenVisitor() override;

  // Generates the main function; false after a reported compile error.
  bool generate(Block *root, SQObjectPtr &out);

  // Compile-time services of the constant evaluator.
  BindingRef lookupBinding(Id *id) { return resolveBinding(id, false); }
  // A closure of a function inside a constant expression: default values are
  // compile-time values and outer values are refused.
  SQObjectPtr generateConstFunction(FunctionExpr *f);
  static Expr *unparen(Expr *e);

  void visitUnExpr(UnExpr *e) override;
  void visitCodeBlockExpr(CodeBlockExpr *e) override;
  void visitBinExpr(BinExpr *e) override;
  void visitTerExpr(TerExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitId(Id *e) override;
  void visitGetFieldExpr(GetFieldExpr *e) override;
  void visitGetSlotExpr(GetSlotExpr *e) override;
  void visitRootTableAccessExpr(RootTableAccessExpr *e) override;
  void visitLiteralExpr(LiteralExpr *e) override;
  void visitIncExpr(IncExpr *e) override;
  void visitArrayExpr(ArrayExpr *e) override;
  void visitTableExpr(TableExpr *e) override;
  void visitClassExpr(ClassExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;
  void visitCommaExpr(CommaExpr *e) override;

  void visitBlock(Block *s) override;
  void visitIfStatement(IfStatement *s) override;
  void visitWhileStatement(WhileStatement *s) override;
  void visitDoWhileStatement(DoWhileStatement *s) override;
  void visitForStatement(ForStatement *s) override;
  void visitForeachStatement(ForeachStatement *s) override;
  void visitSwitchStatement(SwitchStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitTerminateStatement(TerminateStatement *s) override;
  void visitReturnStatement(ReturnStatement *s) override;
  void visitYieldStatement(YieldStatement *s) override;
  void visitThrowStatement(ThrowStatement *s) override;
  void visitBreakStatement(BreakStatement *s) override;
  void visitContinueStatement(ContinueStatement *s) override;
  void visitExprStatement(ExprStatement *s) override;

  void visitVarDecl(VarDecl *d) override;
  void visitParamDecl(ParamDecl *d) override;
  void visitConstDecl(ConstDecl *d) override;
  void visitEnumDecl(EnumDecl *d) override;
  void visitDeclGroup(DeclGroup *d) override;
  void visitDestructuringDecl(DestructuringDecl *d) override;
  void visitDirectiveStatement(DirectiveStatement *s) override;

private:
  struct BlockScope
  {
    SQInteger stackSize = 0;
  };

  // functions, scopes and bindings
  SQObjectPtr generateFunction(FunctionExpr *f, bool isConst, sqvector<SQObjectPtr> *outDefaultValues);
  void beginScope(BlockScope &saved);
  void endScope(const BlockScope &saved, bool closeOuters = true);
  void checkForwardDeclarations();
  BindingRef resolveBinding(Id *id, bool registerOuter);
  bool lookupConstant(const SQObjectPtr &name, SQObjectPtr &out);
  bool lookupScopedConstant(const SQObjectPtr &name, SQObjectPtr &out);
  SQTable *currentConstTable();
  void addLineInfo(const Node *n);
  void addExprLineInfo(const Node *n);
  SQObjectPtr intern(const char *s) { return SQObjectPtr::FromString(_sharedState, s); }
  SQObjectPtr intern(const LiteralExpr *l)
  {
    return SQObjectPtr::FromString(_sharedState, l->asString(), SQInteger(l->stringLength()));
  }
  SQUnsignedInteger32 registerDocstring(const Node *n, const char *text);
  void finishFunction(SQFuncState *fs, int endLine);

  // declarations
  void checkDeclarationConflicts(const Node *n, const SQObjectPtr &name, const char *label, bool isGlobal);
  void checkOuterLocalConflict(const Node *n, const SQObjectPtr &name, const char *label);
  void checkFunctionNameConflict(const Node *n, const SQObjectPtr &name, const char *label);
  SQObjectPtr literalValue(LiteralExpr *l);
  void evalConstant(Node *n, SQObjectPtr &out);
  // A fold: false where the evaluation would fail (see ConstGenVisitor::tryEvaluate).
  bool tryFoldConstant(Expr *e, SQObjectPtr &out, bool &madeCall);

  // statements
  void enterBreakable(bool isLoop, bool isCodeBlock);
  void leaveBreakable(bool isLoop, bool isCodeBlock);
  void resolveBreaks(SQInteger count);
  void resolveContinues(SQInteger count, SQInteger target);
  void emitClosingOuters(SQInteger scopeStackSize);
  void visitStatementList(Block *b);
  void visitBody(Statement *s);
  void emitConditionJumps(Expr *cond, bool jumpIfTrue, ArenaVector<SQInteger> &jumps);
  // Points the jumps at `jumps` (positions of jumps with the offset in B) at `target`.
  void aimJumps(const ArenaVector<SQInteger> &jumps, SQInteger target);

  // values, names, member reads and calls
  void visitForValue(Expr *e);
  void visitNoFold(Expr *e);
  void visitLhs(Expr *e);
  bool tryEmitConstant(Expr *e);
  bool isConstantExpr(Expr *e);
  bool evalConstantExpr(Expr *e, SQObjectPtr &out);
  bool constantOfId(Id *id, SQObjectPtr &out);
  bool immutableTableOf(Expr *e, SQObjectPtr &table);
  void emitLoadConstant(SQInteger slot, const SQObjectPtr &value);
  void emitLoadInteger(SQInteger value, SQInteger slot);
  bool isImplicitTypeMethodName(const SQObjectPtr &name);
  bool isTableTypeMethodName(const SQObjectPtr &name);
  bool isFastcallNative(const SQObjectPtr &value, SQInteger nargs);
  void emitCachedWord();

  // operators, assignments and container literals
  void emitBinaryOp(SQOpcode op, BinExpr *e, SQInteger a3);
  bool tryEmitAddInt(BinExpr *e, bool isSub);
  void emitShortCircuit(SQOpcode op, BinExpr *e);
  void emitUnaryOp(SQOpcode op, UnExpr *e);
  void emitAssign(BinExpr *e);
  void emitCompoundAssign(SQOpcode op, char c, BinExpr *e);
  void emitNewSlot(BinExpr *e);
  void emitMemberStore(SQInteger key);
  void emitAwait(UnExpr *e);
  void emitDelete(UnExpr *e);
  void emitTableMembers(TableExpr *t, bool isClass);
  void emitSpread(Expr *spread, SQInteger remaining);
  struct KeyRecord
  {
    const Expr *key;
  };
  void checkDuplicateKey(ArenaVector<KeyRecord> &keys, Expr *key);
  void assignForwardDeclaration(const Node *n, BindingRef &b, Expr *value, const char *name);
  void checkAssignable(const Node *n, const BindingRef &b, const char *name);

  // static types
  int32_t exprType(Expr *e);
  int32_t inferExprType(Expr *e);
  int32_t idType(Id *id);
  CalleeInfo calleeInfo(Expr *callee);
  bool checkDeclaredType(const Node *n, Expr *e, int32_t mask);
  void emitTypeCheck(SQInteger slot, int32_t mask);
  bool isTrustedFreeze(Expr *callee);

  // An open code-block expression: a `return` anywhere inside it (also
  // inside its loops) leaves the whole expression, popping the traps and
  // closing the outers opened since its entry.
  struct CodeBlockFrame
  {
    SQFuncState *fs;
    uint32_t markIndex;   // its entry in _breakMarks and _scopeStackSizes
    uint32_t firstReturn; // its first entry in _codeBlockReturns
  };

  SQFuncState *_fs = nullptr;
  SQFuncState *_childFs = nullptr;
  SQVM *_vm;
  SQSharedState *_sharedState;
  BlockScope _blockScope;
  sqvector<SQObjectPtr> _scopedconsts;
  bool _lhsMode = false;
  const char *_sourceName;
  Arena *_arena;
  SQInteger _last_declared_var_pos = -1;
  SQCompilationContext &_ctx;
  ArenaVector<CodeBlockFrame> _codeBlocks;
  ArenaVector<SQInteger> _codeBlockReturns; // pending jumps of their returns
  // An expression's type as first inferred; later asks get the same answer
  // even where the bindings it was read from have changed since.
  using ExprTypes = std::unordered_map<const Expr *, int32_t, std::hash<const Expr *>, std::equal_to<const Expr *>,
    ArenaStdAllocator<std::pair<const Expr *const, int32_t>>>;
  ExprTypes _exprTypes;
};

} // namespace SQCompilation
