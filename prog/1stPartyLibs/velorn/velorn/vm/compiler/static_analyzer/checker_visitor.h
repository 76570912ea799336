// The analyzer's main pass. It walks one script's syntax tree once, in source
// order, and keeps for every visible name what it knows of the name's value:
// the declaration that made it, whether it was read, the expression last
// assigned to it and whether it may be null. Branches work on copies of the
// scope chain that are joined where control flow meets; loops are walked
// twice, first silently (`muted`) to learn what the body does to the values,
// then with reporting. The checks are members of this class, each area in a
// file of its own, called from the visits at the points where the values
// they ask about are current.
//
// Everything the pass allocates lives in the context's analysis arena; the
// pass itself only frees its hash containers and the script values it holds.
#pragma once

#include "breakable_scope.h"
#include "compilationcontext.h"
#include "symbol_info.h"
#include "value_ref.h"
#include "var_scope.h"

#include <sqobject.h>

#include <stdint.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SQVM;

namespace SQCompilation
{

// An entry of the stack of enclosing nodes that checks walk from the top.
struct NodeStackEntry
{
  enum Marker : int32_t
  {
    NODE = 0,         // a statement or expression whose children are visited
    TABLE_MEMBER = 1, // a member {key, value, flags} of a table or class literal
  };
  int32_t marker;
  union
  {
    Node *node;
    TableMember *member;
  };
};

// A candidate of the expr-cannot-be-null check collected during a while
// loop's silent pass, decided once the loop body has run.
struct DeferredNullCheck
{
  Expr *expression;
  const char *text;
};

using NodeSet = std::unordered_set<const Node *>;
using StringSet = std::unordered_set<std::string>;

// The nodes a walk through values has passed, so that cycles end: walks are
// short, so the first few are searched in place and only a long walk builds
// a hash set.
class VisitedNodes
{
public:
  // False when n was passed already.
  bool insert(const Node *n)
  {
    for (size_t i = 0; i < _count; i++)
      if (_first[i] == n)
        return false;
    if (_count < kInPlace)
    {
      _first[_count++] = n;
      return true;
    }
    return _rest.insert(n).second;
  }

private:
  static constexpr size_t kInPlace = 8;
  const Node *_first[kInPlace] = {};
  size_t _count = 0;
  NodeSet _rest;
};

class CheckerVisitor : public Visitor
{
public:
  // vm is the VM that compiles (script values of the bindings and of
  // resolved requires belong to it).
  CheckerVisitor(SQCompilationContext &ctx, SQVM *vm);
  ~CheckerVisitor() override;
  CheckerVisitor(const CheckerVisitor &) = delete;
  CheckerVisitor &operator=(const CheckerVisitor &) = delete;

  // The entry of the pass: the names of bindings (a table, or null) are
  // visible as imports, then the whole tree is walked.
  void analyze(Block *root, const SQObjectPtr *bindings);

  // Report a diagnostic row at a node, or at an explicit place; silent while
  // muted.
  void report(const Node *n, int diagId, ...);
  void reportAt(int64_t line, int64_t column, int64_t width, int diagId, ...);

  // ---- records

  SymbolInfo *newSymbolInfo(void *declarator, SymbolKind kind, bool used, VarScope *ownerScope);
  ValueRef *newValueRef(SymbolInfo *info);
  // A synthetic symbol whose value is the script value, placed at the node
  // (require results).
  ValueRef *newExternalValueRef(const SQObject &value, const Node *at);
  // Gives a field or slot access without calls or writes a value of its own,
  // so that a null test of it can be remembered.
  void declareCheckedAccess(Expr *e);
  // Keeps a reference to the script value until the pass ends.
  ExternalValue *storeExternalValue(const SQObject &value, int64_t line, int64_t column, int64_t width);

  // ---- lookup

  ValueRef *findValueByName(const char *name) const;
  // The dotted name of an expression made of Ids, '::' and field reads; -1
  // when it has none.
  int32_t pathLength(Expr *e) const;
  // Writes the dotted name, zero-terminated, into out (length + 1 bytes).
  void buildPath(Expr *e, int32_t length, char *out) const;
  static constexpr int32_t kPathBufferSize = 129; // dotted names up to 128 bytes stay on the stack
  // The dotted name in buf when it fits, else in the arena; null without one.
  const char *pathText(Expr *e, char (&buf)[kPathBufferSize]) const;
  ValueRef *findValueByPath(Expr *e) const;
  ValueRef *findValueForExpr(Expr *e) const;
  // Follows an expression through the values it was given; stamp receives
  // the stamp of the last value followed (callers preset it to -1).
  Expr *evaluate(Expr *e, int32_t &stamp) const;
  Expr *evaluate(Expr *e) const;

  // ---- declarations and writes

  // Enters the value under name in currentScope, replacing an entry of the
  // same name there.
  void declareSymbol(const char *name, ValueRef *v);
  void declareVar(VarDecl *d);
  void declareParam(ParamDecl *p);
  void declareConst(ConstDecl *c);
  void declareEnum(EnumDecl *e);
  // Under the key "enum.constant".
  void declareEnumConst(EnumDecl *e, EnumConst &c);
  // The function's own name, entered in the scope enclosing it.
  void declareFunctionName(FunctionExpr *f, VarScope *enclosing);
  void declareException(Id *id);
  void declareIterationVariable(VarDecl *d);

  // Parameter names as the parameter-position check compares them:
  // underscores removed, lower case; the text is in the arena.
  const char *normalizeName(const char *name) const;

  // What reading (or being the target of) an assignment does to a name.
  void recordRead(Id *id);
  void recordAssignment(BinExpr *assignment);
  void recordCompoundAssignment(BinExpr *assignment);
  void recordIncrement(IncExpr *inc);
  void invalidateAfterCall(CallExpr *call);
  void invalidateModifiedBy(ValueRef *callee);
  void invalidateAll();

  // ---- flow of values (conditions)

  // Refines what is known of null-ness where the condition holds (thenScope)
  // and where it fails (elseScope); either may be null.
  void applyCondition(Expr *cond, VarScope *thenScope, VarScope *elseScope);
  void applyCondition(Expr *cond, VarScope *thenScope, VarScope *elseScope, VisitedNodes &visited, int32_t stampLimit,
    uint32_t flags, bool inverted);
  void setValueFlags(Expr *e, uint32_t toPositive, uint32_t toNegative);
  // `a || b`, `a ?? b` (orLike) and `a && b`: the right operand sees the
  // left one's outcome.
  void visitShortCircuit(Expr *lhs, Expr *rhs, bool orLike);

  // ---- visits

  void visitNode(Node *n) override;
  void visitUnExpr(UnExpr *e) override;
  void visitBinExpr(BinExpr *e) override;
  void visitTerExpr(TerExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitId(Id *e) override;
  void visitGetFieldExpr(GetFieldExpr *e) override;
  void visitGetSlotExpr(GetSlotExpr *e) override;
  void visitLiteralExpr(LiteralExpr *e) override;
  void visitIncExpr(IncExpr *e) override;
  void visitArrayExpr(ArrayExpr *e) override;
  void visitTableExpr(TableExpr *e) override;
  void visitClassExpr(ClassExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;
  void visitBlock(Block *s) override;
  void visitIfStatement(IfStatement *s) override;
  void visitWhileStatement(WhileStatement *s) override;
  void visitDoWhileStatement(DoWhileStatement *s) override;
  void visitForStatement(ForStatement *s) override;
  void visitForeachStatement(ForeachStatement *s) override;
  void visitSwitchStatement(SwitchStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitBreakStatement(BreakStatement *s) override;
  void visitContinueStatement(ContinueStatement *s) override;
  void visitExprStatement(ExprStatement *s) override;
  void visitVarDecl(VarDecl *d) override;
  void visitParamDecl(ParamDecl *d) override;
  void visitConstDecl(ConstDecl *d) override;
  void visitEnumDecl(EnumDecl *d) override;
  void visitDestructuringDecl(DestructuringDecl *d) override;
  void visitImportStatement(ImportStatement *s) override;

  // The table or class member visit shared by visitTableExpr and the member
  // part of visitClassExpr.
  void visitTableMembers(TableExpr *e);

  // ---- duplicate expressions and functions

  // Reports later assignments in the block whose values repeat, or nearly
  // repeat, a complex earlier one.
  void checkAssignedExprDuplicates(Block *b);
  // The pairs of complex functions among the statements of a block, and
  // among the members of a table or class literal.
  void checkBlockFunctionPairs(Block *b);
  void checkTableFunctionPairs(TableExpr *t);
  void checkFunctionPair(FunctionExpr *first, FunctionExpr *second);

  // ---- expression predicates and helper searches

  // May the expression be null, as far as the values show.
  bool isPotentiallyNullable(Expr *e);
  bool isPotentiallyNullable(Expr *e, VisitedNodes &visited);
  // A call of the built-in type() with one argument.
  bool isTypeCall(Expr *e);
  bool isTypeofExpr(Expr *e);
  // The literal the expression evaluates to, or null.
  LiteralExpr *literalValueOf(Expr *e);
  // The name of the function a call calls, as far as the callee shows it.
  const char *calleeNameOf(CallExpr *call);
  // The name messages show for an expression; "" when it has none.
  const char *describeName(Expr *e);
  // "a.b" in the arena.
  const char *qualifiedName(const char *a, const char *b);
  // The array or table literal the expression stands for, or null. exact
  // is false for a binding's initializer, whose container may have been
  // changed since.
  Expr *containerLiteralOf(Expr *e, bool *exact = nullptr);
  // The empty array or table literal the expression may have come from
  // through '??', a ternary branch or a parameter's default, or null.
  Expr *emptyContainerSource(Expr *e);
  Expr *emptyContainerSource(Expr *e, VisitedNodes &visited, bool reachedIndirectly);
  // The built-in type class whose members a member read on the expression
  // falls back to; with a name, a table literal counts only when it lacks
  // that member. Null when not known.
  SQClass *typeDelegateOf(Expr *e, const char *name);
  // -1, 0 (not known) or +1.
  int signOf(Expr *e);
  // The direction in which a loop's update moves the named variable: +1, -1
  // or 0 (not known).
  int loopUpdateDirection(Expr *update, const char *name);
  // The summary of the script function a callee evaluates to (for a class,
  // of its constructor); *classReached tells that a class was reached.
  FunctionSummary *findFunctionSummary(Expr *callee, bool *classReached = nullptr);
  // "nodiscard" or "pure" when the called function is known to be one, else
  // null.
  const char *calleePurity(CallExpr *call);

  // ---- return types and naming rules

  // May the expression be a string.
  bool isPotentiallyString(Expr *e);
  // Does the callee's name say that the call's result matters.
  bool nameImpliesResult(const char *name, CallExpr *call);

  // ---- checks of conditions, comparisons and loop headers

  // A relational comparison of an expression with a known number.
  struct ConstantComparison
  {
    Expr *comparison;
    Expr *expression;
    bool greater;   // the expression is above (or at) the constant
    bool inclusive; // '>=' or '<='
    double value;
  };
  Expr *evaluatedSkippingParens(Expr *e) const;
  // Known values of expressions; the int forms answer -1 when unknown.
  bool evalNumber(Expr *e, double &out);
  int evalTruth(Expr *e);
  int resultKindOf(Expr *e);
  int literalKindOf(Expr *e);
  int evalLiteralEquality(BinExpr *cmp);
  bool isConstantLike(Expr *e);
  bool findContradictoryComparisons(BinExpr *b);
  bool parseConstantComparison(Expr *cond, ConstantComparison &out);
  // '||', '&&', '==' and '!=' whose value is known.
  void checkLogicalAndEquality(BinExpr *b);
  void checkAlwaysTrueLogical(BinExpr *b);
  void checkAlwaysTrueEquality(BinExpr *b);
  // The condition of an if or a ternary, as written.
  void checkConstantCondition(Expr *cond);
  void checkComparedWithBool(BinExpr *b);
  void checkRangeCheck(BinExpr *b);
  void checkSubsumedIf(IfStatement *s);
  void checkForDirection(ForStatement *f);
  void checkForLoopVariable(ForStatement *f);

  // ---- checks of calls and known functions

  // Handles calls of a ternary of functions; true when it was one.
  bool checkConditionalArity(CallExpr *call);
  void checkCallArity(CallExpr *call);
  void checkSameArgs(CallExpr *call);
  // Type names compared ('==', '!=', 'in') with type() or typeof results.
  void checkTypeStrings(BinExpr *b);
  void checkTypeStringContainer(Expr *container, bool typeofForm);
  void checkTypeString(LiteralExpr *s);
  void checkTypeofString(LiteralExpr *s);
  void checkPersistId(CallExpr *call);
  void checkUnwantedModification(CallExpr *call);

  // ---- checks of template and format strings

  void checkForgotSubst(LiteralExpr *s);
  void checkFormatArgumentsCount(CallExpr *call);
  void checkSubstArgumentIndex(CallExpr *call);

  // ---- checks of destructuring, known fields and empty containers

  // Gives the declared names their values, also while muted.
  void checkDestructuring(DestructuringDecl *d);
  void destructureKnownValue(DestructuringDecl *d, const SQObjectPtr &known);
  void takeDefaultOrReport(VarDecl *d);
  void checkDestructuredParams(CallExpr *call, FunctionExpr *f);
  void checkMissingField(GetFieldExpr *g);
  // A slot key that walks the container's indexes.
  bool isLoopIndexKey(Expr *key);
  void checkAccessPotentiallyEmpty(AccessExpr *access);
  // Spread members of table and class literals.
  void checkRedundantSpreadGuard(const TableMember &m);

  // ---- checks of function results, names and statement flow

  // What the function returns against its name and its other returns.
  void checkFunctionReturns(FunctionExpr *f);
  // The name a function is judged by: its own, else the string key or slot
  // it is stored under; null when it has none.
  const char *storedFunctionName(FunctionExpr *f);
  // key is a member's key or a new slot's target, value what is stored.
  void checkKeyAndFunctionName(Expr *key, Expr *value);
  void checkMissedBreak(SwitchStatement *s);
  // The statement after which a case's body runs on into the next case, or
  // null when the body ends the switch's run (returns, breaks, is empty).
  Statement *caseFallThroughPoint(Statement *body);
  // body of an if's then branch or of a while, for or foreach loop owner,
  // checked before the owner's visit pushes it.
  void checkSuspiciousFormatting(Statement *body, Statement *owner);
  void checkUnconditionalTerminator(LoopStatement *loop);
  void checkAssignedTwice(Block *b);

  // ---- operator and expression checks

  // The groups of a binary operation's checks, called in this order with
  // the other areas' checks in between.
  void checkOperatorPrecedence(BinExpr *b);
  void checkSameOperands(BinExpr *b);
  void checkArithmeticOperands(BinExpr *b);
  void checkDivision(BinExpr *b, Expr *evaluatedLhs, Expr *evaluatedRhs);
  void checkNullableOperands(BinExpr *b);
  void checkComparisonOperands(BinExpr *b);
  void checkConcatenationAndCoalescing(BinExpr *b);
  void checkRedundantBound(BinExpr *b);
  // A ternary's checks before and after the always-true-or-false check of
  // its condition.
  void checkTernaryOperands(TerExpr *t);
  void checkTernaryRedundancy(TerExpr *t);

  // ---- statement and control-flow checks

  void checkForgottenDo(Block *b);
  void checkUnreachableCode(Block *b);
  void checkAssignedBack(Block *b);
  // Statements of one block that start on different lines at different
  // columns; fed each statement after its visit.
  struct IndentationState
  {
    Statement *leader = nullptr; // where the statement that sets the column visibly starts
    Statement *previous = nullptr;
  };
  void checkIndentation(IndentationState &state, Statement *s);
  // what names the body in the message ("'while' loop").
  void checkEmptyBody(Statement *body, const char *what);
  // empty-body, duplicate-if-expression and repeated-condition.
  void checkIfBranches(IfStatement *s);
  void checkThenAndElseEquals(IfStatement *s);
  void checkDuplicateCases(SwitchStatement *s);
  // Reports a discarded value. For a method call the purity of the callee
  // is known only after its receiver was visited, so this visits the
  // statement (visitNode) itself then; true when it did.
  bool checkExprStatement(ExprStatement *s);
  bool reportDiscardedNodiscard(CallExpr *call, const char *name);

  // ---- null-safety, access, call and container checks

  // expr-cannot-be-null for an evaluated expression tested for null; true
  // when the expression cannot be null, also while muted (nothing printed).
  bool checkCannotBeNull(Expr *evaluated, const Node *at, const char *text);
  // modified-container at `at` when a foreach around it iterates receiver.
  void checkContainerModified(Expr *receiver, const Node *at);
  // mutating-shared-default when e is a parameter that still holds its
  // default container.
  void checkSharedDefaultMutation(Expr *e, const Node *at);
  // The call's checks in the groups that the call visit interleaves with the
  // checks of calls and format strings: the cheaper forms, require
  // resolution and the nullable callee; forbidden and root-only callees;
  // containers changed by a call; shared defaults, null-safe calls of what
  // cannot be null, and callbacks.
  void checkCallForms(CallExpr *call);
  void checkRestrictedCalls(CallExpr *call);
  void checkContainerModifyingCall(CallExpr *call);
  void checkCallReceiverAndCallbacks(CallExpr *call);
  // A field read before its children: the nullable receiver; then the enum
  // member it names and this-reads from static members.
  void checkFieldReadReceiver(GetFieldExpr *e);
  void checkFieldReadMembers(GetFieldExpr *e);
  void checkSlotRead(GetSlotExpr *e);
  void checkForeachContainer(ForeachStatement *s);
  void checkDestructuringSource(DestructuringDecl *d);
  void checkArraySpreadGuards(ArrayExpr *e);
  void checkDeleteTarget(UnExpr *e);
  void checkIncrementTarget(IncExpr *e);
  // expr-cannot-be-null for '??' and comparisons with null, deferred while a
  // while condition is first looked at (nullCheckMode 1).
  void checkNullTest(BinExpr *b);
  // mutating-shared-default for an assignment into a parameter's default.
  void checkAssignmentTarget(BinExpr *b);
  // The name under which a call of one string may be a require, or null.
  const char *requireCalleeName(CallExpr *call);
  static bool isLambdaReturningCall(FunctionExpr *fn);

  // ---- declarations, imports and requires

  // Compilation option: require calls stay unresolved during the analysis.
  static constexpr uint64_t CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION = 0x1;
  // missing-module is reported only when a host sets this; nothing here does.
  static bool reportMissingModules;

  // The import statement's checks and the names it declares.
  void declareImports(ImportStatement *s);
  void declareImportedName(int64_t line, int64_t column, const char *name);
  // Asks the bound "require_optional" for the module, so that the call's
  // value is the module's exports.
  void resolveRequire(CallExpr *call, const char *moduleName);
  void checkAlreadyRequired(CallExpr *call, const char *moduleName);
  // The checks of a VarDecl after its initializer, before it is declared.
  void checkDeclaration(VarDecl *d);
  void checkLetFunctionStyle(VarDecl *d);

  // ---- state

  const int32_t funcComplexityThreshold = 45;
  const int32_t assignComplexityThreshold = 23;
  const int32_t assignComplexityDivisor = 33;

  SQCompilationContext &_ctx;
  SQVM *vm;
  std::vector<NodeStackEntry> nodeStack;
  VarScope *currentScope = nullptr;
  BreakableScope *currentBreakable = nullptr;
  std::unordered_map<const FunctionExpr *, FunctionSummary *> functionSummaries;
  StringSet requiredModules;
  StringSet persistIds;
  NodeSet reportedSubsumed;
  StringSet importedSlots, wildcardImports, namedImports;
  // The known values of require calls and of reads on known values.
  std::unordered_map<const Node *, ValueRef *> exprValues;
  // The value each variable declaration made (apart from exprValues, which
  // every evaluation asks and which stays small).
  std::unordered_map<const VarDecl *, ValueRef *> declValues;
  std::unordered_map<const ClassExpr *, Expr *> classBases;
  Arena *arena;
  ArenaVector<ExternalValue *> externalValues;
  FunctionSummary *currentInfo = nullptr;
  Block *root = nullptr;
  LiteralExpr *nullLiteral; // the value of a variable declared without one
  bool muted = false;
  int32_t nullCheckMode = 0; // 0 check at once, 1 collect into deferredChecks, 2 skip
  std::vector<DeferredNullCheck> *deferredChecks = nullptr;

private:
  void pushNode(Node *n)
  {
    NodeStackEntry e;
    e.marker = NodeStackEntry::NODE;
    e.node = n;
    nodeStack.push_back(e);
  }
  void popNode() { nodeStack.pop_back(); }
  void vReport(int64_t line, int64_t column, int64_t width, int diagId, va_list args);
  void visitLoopBodySilently(LoopStatement *s, VarScope *loopScope, Expr *modifier);
  void markNotNull(Expr *e, VarScope *scope);
  void markMayBeNull(Expr *e, VarScope *scope);
  void markWithRootNotNull(Expr *e, VarScope *scope);
  void refineOperand(Expr *operand, VarScope *holds, VarScope *fails, VisitedNodes &visited, int32_t stampLimit,
    uint32_t flags, bool inverted);
  void applyTypeTest(BinExpr *test, VarScope *holds, VarScope *fails);
  bool isNullTypeClass(Expr *c);
  ValueRef *recordPathWrite(Expr *target);
  void forgetWrittenVariable(ValueRef *v, const char *name, FunctionExpr *owner);
};

} // namespace SQCompilation
