// Code generator: the generator object, functions, block scopes, the scoped
// constant tables and the resolution of a name to its binding.
#include "codegen.h"
#include "constgen.h"
#include "optimizer.h"

#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>

#include <string.h>

namespace SQCompilation
{

namespace
{
// Compiles the main function and every nested function into prototypes, and decides what each name
// refers to. generate visits the root block with _fs pointing at the main function's state;
// generateFunction points _fs at a child state for a nested body and then back at the parent.
// beginScope and endScope keep the stack of constant tables in step with the local slots, and
// resolveBinding searches locals, outers and those tables. Errors unwind as CompilerError and are
// caught in generate.
constexpr int32_t kMainThisMask = 0x1;      // the main function is called with a null receiver
constexpr int32_t kVargvMask = 0x40;        // array
constexpr int32_t kMethodThisMask = 0xC0A1; // null, table, userdata, class, instance
} // namespace

CodeGenVisitor::CodeGenVisitor(Arena *arena, const SQObjectPtr *bindings, SQVM *vm, const char *sourceName,
  SQCompilationContext &ctx) :
  _vm(vm), _sharedState(vm->_sharedstate), _scopedconsts(vm->_sharedstate->_alloc_ctx), _sourceName(sourceName), _arena(arena),
  _ctx(ctx), _codeBlocks(arena), _codeBlockReturns(arena),
  _exprTypes(0, ExprTypes::hasher(), ExprTypes::key_equal(), ExprTypes::allocator_type(arena))
{
  if (bindings)
  {
    KVL_ASSERTF(sq_type(*bindings) == OT_TABLE || sq_type(*bindings) == OT_NULL,
      "sq_type(*bindings) == OT_TABLE || sq_type(*bindings) == OT_NULL");
    // The bindings go in before any scope opens, so the search from the innermost table outwards
    // reaches them last. A null object adds no entry.
    if (sq_type(*bindings) == OT_TABLE)
      _scopedconsts.push_back(*bindings);
  }
}

CodeGenVisitor::~CodeGenVisitor() = default;

void CodeGenVisitor::addLineInfo(const Node *n)
{
  // A line of -1 means the node has no position, and nothing is recorded for it.
  if (n->lineStart() != -1)
    _fs->AddLineInfo(n->lineStart(), true);
}

void CodeGenVisitor::addExprLineInfo(const Node *n)
{
  // Lines of single expressions depend on the shared switch, while declarations call addLineInfo
  // directly and are recorded regardless of it.
  if (_sharedState->_emit_line_info)
    addLineInfo(n);
}

// The body's end: a return without value, the optimizer, and the slots given
// back so that every local gets its debug range.
void CodeGenVisitor::finishFunction(SQFuncState *fs, int endLine)
{
  if (endLine != -1)
    fs->AddLineInfo(endLine, true);
  // Added even when the body already ends in a return, so control cannot run past the last
  // instruction. It precedes the optimizer, which then works on the complete code.
  fs->AddInstruction(OP_RETURN, 0xFF, 0);
  if (fs->OptimizerEnabled())
    SQOptimizer(*fs).optimize();
  fs->SetStackSize(0);
}

bool CodeGenVisitor::generate(Block *root, SQObjectPtr &out)
{
  // The main state lives on this call's stack while _fs points to it, so both exits below clear
  // _fs.
  SQFuncState fs(_sharedState, nullptr, _ctx);
  fs._vm = _vm;
  _childFs = nullptr;
  _fs = &fs;
  try
  {
    fs._name = intern("__main__");
    // The receiver is pushed first and so takes slot 0, the slot visitCallExpr copies from when it
    // passes the current this to a plain call.
    fs.PushParameter(intern("this"), kMainThisMask);
    // vargv is an array to the type checker; the host's arguments that fill
    // it may be of any type.
    fs.PushParameter(intern("vargv"), kVargvMask, -1);
    fs._isVarParams = true;
    fs._sourceName = intern(_sourceName);
    // Taken after the two parameters, so the reset below drops the root block's locals and leaves
    // the parameters to finishFunction.
    SQInteger stackSize = fs.GetStackSize();
    root->visit(this);
    fs.SetStackSize(stackSize);
    finishFunction(&fs, root->lineEnd());
    out = fs.BuildProto();
    _fs = nullptr;
    return true;
  }
  catch (CompilerError &)
  {
    _fs = nullptr;
    _childFs = nullptr;
    return false;
  }
}

SQUnsignedInteger32 CodeGenVisitor::registerDocstring(const Node *n, const char *text)
{
  SQUnsignedInteger32 id = _sharedState->AddDocString(text);
  // Id 0 stands for no docstring in the prototype's flags, so it cannot be given to a real text
  // and is reported as exhaustion.
  if (id == 0)
    _ctx.error(n, "too many docstrings in the shared state");
  return id;
}

// function: the prototype of a nested function. Default values are computed
// in the enclosing function (their slots recorded for OP_CLOSURE), or, for a
// constant function, at compile time into outDefaultValues.
SQObjectPtr CodeGenVisitor::generateFunction(FunctionExpr *f, bool isConst, sqvector<SQObjectPtr> *outDefaultValues)
{
  KVL_ASSERTF(isConst == (outDefaultValues != nullptr), "is_const == (out_defparam_values!=nullptr)");
  if (f->isAsync && f->isPure)
    _ctx.error(f, "an async function cannot be pure: each call starts a new task");
  // Only functions that were not hoisted record their line in the enclosing function.
  if (f->hoistingLevel == 0 && f->lineStart() != -1)
    _fs->AddLineInfo(f->lineStart(), true);

  // A default value may itself contain a function expression, which comes back through here and
  // replaces _childFs, so the previous value is kept and restored at the end.
  SQFuncState *savedChild = _childFs;
  SQFuncState *child = _fs->PushChildState(_sharedState);
  _childFs = child;
  child->_name = intern(f->name());
  child->_sourceName = intern(f->sourceName ? f->sourceName : _sourceName);
  child->_isVarParams = f->isVararg;
  child->_isPure = f->isPure;
  child->_isNodiscard = f->isNodiscard;
  if (f->isAsync)
  {
    child->_isAsync = true;
    // An async function is marked as a generator as well, so code that handles generators also
    // applies to it.
    child->_isGenerator = true;
  }
  child->_returnTypeMask = int32_t(f->returnTypeMask);
  child->PushParameter(intern("this"), kMethodThisMask);

  SQInteger defaults = 0;
  for (ParamDecl *p : f->parameters())
  {
    // Tested before the push, so the slot reported is the one this parameter would have taken.
    if (child->GetStackSize() >= kMaxFunctionStackSlots)
      _ctx.error(p,
        "too many function stack slots: cannot allocate parameter '%s' at slot %d; bytecode supports at most %d slots "
        "per function",
        p->name(), int(child->GetStackSize()), int(kMaxFunctionStackSlots));
    SQObjectPtr name = intern(p->name());
    if (_string(name) == _string(child->_name))
      _ctx.error(p, "%s name '%s' conflicts with function name", "Parameter", p->name());
    child->PushParameter(name, int32_t(p->typeMask()));
    if (isConst)
    {
      // A constant function has no enclosing slot to read a default from. The value goes to
      // outDefaultValues and -1 is stored instead, keeping both lists the same length and in
      // parameter order.
      if (p->hasDefaultValue())
      {
        SQObjectPtr v;
        evalConstant(p->defaultValue(), v);
        outDefaultValues->push_back(v);
        child->_defaultParams.push_back(-1);
      }
    }
    else
    {
      // _fs is still the enclosing function here, so the default is computed there. visitParamDecl
      // leaves one target for a parameter with a default and none for the others, which is why
      // only the former are counted.
      p->visit(this);
      if (p->hasDefaultValue())
      {
        child->_defaultParams.push_back(_fs->TopTarget());
        defaults++;
      }
    }
  }
  // The slots are released only after the last parameter, so no default overwrites an earlier one
  // before OP_CLOSURE reads them.
  for (SQInteger i = 0; i < defaults; i++)
    _fs->PopTarget();

  KVL_ASSERTF(_childFs->_parent == _fs, "_childFs->_parent == _fs");
  _fs = child;
  _childFs = nullptr;
  // Parameter patterns are unpacked inside the child, once all parameters have slots and before
  // the body can read the unpacked names.
  for (ParamDecl *p : f->parameters())
    if (p->destructuring)
      p->destructuring->visit(this);
  Block *body = f->body();
  if (body->lineStart() != -1)
    child->AddLineInfo(body->lineStart(), true);
  body->visit(this);
  _childFs = child;
  _fs = child->_parent;

  finishFunction(child, body->lineEnd());
  child->_hoistingLevel = f->hoistingLevel;
  // The prototype is built while the child state still exists; PopChildState comes after it.
  SQObjectPtr proto(child->BuildProto());
  _fs->PopChildState();
  _childFs = savedChild;

  SQUnsignedInteger32 docId = f->docstring ? registerDocstring(f, f->docstring) : 0;
  // The low 24 bits hold the docstring id and the high 8 bits keep the function flags. Flags
  // 0x02000000 with id 5 give 0x02000005; without a docstring the low bits become 0.
  _funcproto(proto)->_flags = (_funcproto(proto)->_flags & ~0x00FFFFFFu) | (docId & 0x00FFFFFFu);
  return proto;
}

SQObjectPtr CodeGenVisitor::generateConstFunction(FunctionExpr *f)
{
  sqvector<SQObjectPtr> values(_sharedState->_alloc_ctx);
  SQObjectPtr proto = generateFunction(f, true, &values);
  SQFunctionProto *p = _funcproto(proto);
  // The closure is created at compile time, when no enclosing frame exists whose locals it could
  // capture.
  if (p->_noutervalues > 0)
    _ctx.error(f, "const function cannot have outer variables");
  SQClosure *c = SQClosure::Create(_sharedState, p);
  SQObjectPtr closure(c);
  KVL_ASSERTF(SQInteger(values.size()) == p->_ndefaultparams, "(SQInteger)defParamValues.size() == ndefparams");
  // Values are matched to defaults by position, in the order generateFunction collected them.
  for (SQUnsignedInteger i = 0; i < values.size() && SQInteger(i) < p->_ndefaultparams; i++)
    c->_defaultparams[i] = values[i];
  return closure;
}

void CodeGenVisitor::visitFunctionExpr(FunctionExpr *e)
{
  SQObjectPtr proto = generateFunction(e, false, nullptr);
  _fs->_nestedFunctions.push_back(proto);
  // The instruction names the prototype by its index in this function's list, so the first nested
  // function is 0 and the third is 2.
  _fs->AddInstruction(OP_CLOSURE, _fs->PushTarget(), SQInteger(_fs->_nestedFunctions.size()) - 1, e->isLambda ? 1 : 0,
    0);
}

void CodeGenVisitor::beginScope(BlockScope &saved)
{
  saved = _blockScope;
  _blockScope.stackSize = _fs->GetStackSize();
  // The entry starts as null, and currentConstTable replaces it with a table only when the scope
  // declares a constant or enum. It must be pushed even for scopes without constants, because
  // endScope always pops one.
  _scopedconsts.push_back(SQObjectPtr());
}

void CodeGenVisitor::endScope(const BlockScope &saved, bool closeOuters)
{
  // Has to run before the stack shrinks, since it reads the infos of the locals about to be
  // dropped.
  checkForwardDeclarations();
  if (_fs->GetStackSize() != _blockScope.stackSize)
  {
    // Dropping a local that a closure captured changes the captured count. Comparing the count
    // before and after shows whether OP_CLOSE is needed from the scope's first slot upwards.
    SQInteger captured = _fs->_capturedCount;
    _fs->SetStackSize(_blockScope.stackSize);
    if (closeOuters && captured != _fs->_capturedCount)
      _fs->AddInstruction(OP_CLOSE, 0, _blockScope.stackSize);
  }
  _blockScope = saved;
  KVL_ASSERTF(!_scopedconsts.empty(), "!_scopedconsts.empty()");
  _scopedconsts.pop_back();
}

void CodeGenVisitor::checkForwardDeclarations()
{
  // Covers only the slots opened in this scope: with a base of 3 and a current size of 5, slots 3
  // and 4 are checked.
  for (SQInteger i = _blockScope.stackSize; i < _fs->GetStackSize(); i++)
  {
    const LocalBindingInfo &info = _fs->_localInfos[SQUnsignedInteger(i)];
    if (info.forwardDecl && !info.initializer)
      _ctx.error(info.forwardDecl, "forward declaration '%s' is never defined",
        _stringval(_fs->_vlocals[SQUnsignedInteger(i)]._name));
  }
}

// Looks for a local first, then an outer value, then a constant, and last compares the name with
// the function's own. With registerOuter false an outer is only reported and index stays -1, so
// asking about a name does not make the function capture it.
BindingRef CodeGenVisitor::resolveBinding(Id *id, bool registerOuter)
{
  SQObjectPtr name = intern(id->name());
  BindingRef b;
  SQInteger slot = _fs->GetLocalVariable(name, &b.info);
  if (slot >= 0)
  {
    b.kind = BK_LOCAL;
    b.index = slot;
    return b;
  }
  bool foundOuter = false;
  if (registerOuter)
  {
    SQInteger outer = _fs->GetOuterVariable(name, &b.info);
    if (outer >= 0)
    {
      b.kind = BK_OUTER;
      b.index = outer;
      foundOuter = true;
    }
  }
  else if (_fs->FindOuterInfo(name, &b.info))
  {
    b.kind = BK_OUTER;
    foundOuter = true;
  }
  bool foundConst = false;
  if (!foundOuter && lookupConstant(name, b.value))
  {
    b.kind = BK_CONSTANT;
    foundConst = true;
  }
  // A local has already returned above and so wins over the function's name. An outer value or
  // constant of that name would be ambiguous and is an error.
  if (sq_type(_fs->_name) == OT_STRING && _string(_fs->_name) == _string(name))
  {
    if (foundOuter || foundConst)
      _ctx.error(id, "'%s' can mean this function or the %s with the same name; rename one of them", id->name(),
        foundOuter ? "outer variable" : "constant/enum/import");
    b = BindingRef();
    b.kind = BK_CALLEE;
  }
  return b;
}

bool CodeGenVisitor::lookupScopedConstant(const SQObjectPtr &name, SQObjectPtr &out)
{
  for (SQInteger i = SQInteger(_scopedconsts.size()) - 1; i >= 0; i--)
  {
    const SQObjectPtr &t = _scopedconsts[SQUnsignedInteger(i)];
    // Scopes that have declared no constant hold null here.
    if (sq_type(t) != OT_TABLE)
      continue;
    if (_table(t)->Get(name, out))
    {
      // The mark passes from the table to the value read, so a table nested in an immutable one
      // also counts as immutable for immutableTableOf.
      if (sq_isimmutable(t))
        out._flags |= SQOBJ_FLAG_IMMUTABLE;
      return true;
    }
  }
  return false;
}

bool CodeGenVisitor::lookupConstant(const SQObjectPtr &name, SQObjectPtr &out)
{
  if (lookupScopedConstant(name, out))
    return true;
  return sq_type(_sharedState->_consts) == OT_TABLE && _table(_sharedState->_consts)->Get(name, out);
}

SQTable *CodeGenVisitor::currentConstTable()
{
  KVL_ASSERTF(!_scopedconsts.empty(), "!_scopedconsts.empty()");
  // Taken by reference, so the new table is stored in the scope's entry itself and later
  // declarations in the scope share it.
  SQObjectPtr &top = _scopedconsts.back();
  if (sq_type(top) != OT_TABLE)
    top = SQTable::Create(_sharedState, 0);
  return _table(top);
}

Expr *CodeGenVisitor::unparen(Expr *e)
{
  // Strips any depth of parentheses, so ((x)) yields x, and passes a null expression through.
  while (e && e->op() == TO_PAREN)
    e = static_cast<UnExpr *>(e)->argument();
  return e;
}

void CodeGenVisitor::evalConstant(Node *n, SQObjectPtr &out)
{
  ConstGenVisitor cg(_ctx, _vm, _fs, this);
  cg.evaluate(n, out);
}

bool CodeGenVisitor::tryFoldConstant(Expr *e, SQObjectPtr &out, bool &madeCall)
{
  ConstGenVisitor cg(_ctx, _vm, _fs, this);
  if (!cg.tryEvaluate(e, out))
    return false;
  // Written only on success, so the caller has to initialize madeCall.
  madeCall = cg.madeCall();
  return true;
}

} // namespace SQCompilation
