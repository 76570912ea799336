// Code generator: declarations. Variables and `let` bindings get a slot;
// constants and enums get no code at all, only an entry in a constant table;
// every new name first passes the conflict checks.
#include "codegen.h"

#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>

namespace SQCompilation
{

namespace
{
// Checks a new name, works out its value and only then registers it, so an initializer cannot
// refer to the binding it defines. visitVarDecl leaves the new slot's number in
// _last_declared_var_pos, from which visitDestructuringDecl learns where to store each unpacked
// member. Scoped constants and enums go into the current scope's table and disappear when endScope
// pops it, while global ones go into the shared state's table. Directives change the language
// flags that later member reads and calls consult.
const char *varDeclLabel(VarDecl *d)
{
  Expr *init = d->initializer();
  if (init && init->op() == TO_FUNCTION)
    return "Function";
  if (init && init->op() == TO_CLASS)
    return "Class";
  if (init && init->op() == TO_TABLE)
    return "Named binding";
  return d->isAssignable() ? "Local variable" : "Named binding";
}
} // namespace

void CodeGenVisitor::checkFunctionNameConflict(const Node *n, const SQObjectPtr &name, const char *label)
{
  if (sq_type(_fs->_name) == OT_STRING && _string(_fs->_name) == _string(name))
    _ctx.error(n, "%s name '%s' conflicts with function name", label, _stringval(name));
}

void CodeGenVisitor::checkDeclarationConflicts(const Node *n, const SQObjectPtr &name, const char *label,
  bool isGlobal)
{
  if (_fs->GetLocalVariable(name) >= 0)
    _ctx.error(n, "%s name '%s' conflicts with existing local variable", label, _stringval(name));
  checkFunctionNameConflict(n, name, label);
  SQObjectPtr v;
  // A global declaration is compared only with the scoped tables, so a name that is already in the
  // shared table does not conflict. A scoped one is compared with both.
  if (isGlobal ? lookupScopedConstant(name, v) : lookupConstant(name, v))
    _ctx.error(n, "%s name '%s' conflicts with existing constant/enum/import", label, _stringval(name));
}

void CodeGenVisitor::checkOuterLocalConflict(const Node *n, const SQObjectPtr &name, const char *label)
{
  // Starts at the parent, because the current function's own locals are covered by
  // checkDeclarationConflicts.
  for (SQFuncState *fs = _fs->_parent; fs; fs = fs->_parent)
    if (fs->GetLocalVariable(name) >= 0)
      _ctx.error(n, "%s name '%s' conflicts with outer local variable", label, _stringval(name));
}

SQObjectPtr CodeGenVisitor::literalValue(LiteralExpr *l)
{
  switch (l->kind())
  {
    case LK_STRING: return intern(l);
    case LK_INT: return SQObjectPtr(SQInteger(l->asInteger()));
    case LK_FLOAT: return SQObjectPtr(SQFloat(l->asFloat()));
    case LK_BOOL: return SQObjectPtr(l->asBool());
    case LK_NULL: break;
  }
  return SQObjectPtr();
}

// var_decl: ('local' | 'let') name [':' type] ['=' expr]
void CodeGenVisitor::visitVarDecl(VarDecl *d)
{
  addLineInfo(d);
  // A `let` without a value, outside a pattern, only announces a name. It must be defined before
  // its scope ends, or checkForwardDeclarations reports it.
  bool forward = !d->isAssignable() && !d->initializer() && !d->isDestructured();
  uint8_t flags = (d->isAssignable() ? LBI_ASSIGNABLE : 0) | (d->isDestructured() ? LBI_DESTRUCTURED_PENDING : 0);
  SQObjectPtr name = intern(d->name());
  checkDeclarationConflicts(d, name, varDeclLabel(d), false);
  int32_t mask = int32_t(d->typeMask());

  Expr *init = d->initializer();
  if (init)
  {
    visitForValue(init);
    // The initializer's target may be another local's own slot. For `local b = a` with a in slot 2
    // and slot 3 free, src is 2, dst is 3 and a move is emitted; a temporary result comes back as
    // the same slot and needs none.
    SQInteger src = _fs->PopTarget();
    SQInteger dst = _fs->PushTarget();
    if (src != dst)
      _fs->AddInstruction(OP_MOVE, dst, src);
    // A run-time check is added only where the static check does not return true.
    if (!checkDeclaredType(d, init, mask))
      emitTypeCheck(dst, mask);
  }
  else
  {
    _fs->AddInstruction(OP_LOADNULLS, _fs->PushTarget(), 1);
    // Bit 0x1 stands for null. Destructured names and forward declarations are exempt because
    // their real value arrives later.
    if (!(mask & 0x1) && !d->isDestructured() && !forward)
      _ctx.error(d, "Assigned null type differs from the declared type");
  }
  // The target is popped without clearing its value, and PushLocalVariable below then takes over
  // that slot as the local.
  _last_declared_var_pos = _fs->PopTarget();
  if (_fs->GetStackSize() >= kMaxFunctionStackSlots)
    _ctx.error(d,
      "too many function stack slots: cannot allocate local '%s' at slot %d; bytecode supports at most %d slots per "
      "function",
      d->name(), int(_fs->GetStackSize()), int(kMaxFunctionStackSlots));

  LocalBindingInfo info;
  info.flags = flags;
  info.declaredType = mask;
  // The default of a destructured name is not recorded as its initializer, because the unpacked
  // member may replace it.
  info.initializer = d->isDestructured() ? nullptr : init;
  info.forwardDecl = forward ? d : nullptr;
  // Only a binding that cannot be reassigned keeps its initializer's type; for the rest -1, with
  // every bit set, rules nothing out.
  info.inferredType = (!d->isAssignable() && info.initializer) ? exprType(init) : -1;
  _fs->PushLocalVariable(name, info);
}

void CodeGenVisitor::visitParamDecl(ParamDecl *d)
{
  if (!d->hasDefaultValue())
    return;
  checkDeclaredType(d, d->defaultValue(), int32_t(d->typeMask()));
  visitForValue(d->defaultValue());
}

// const_decl: ['global'] 'const' name '=' const_expr
void CodeGenVisitor::visitConstDecl(ConstDecl *d)
{
  addLineInfo(d);
  SQObjectPtr name = intern(d->name());
  checkOuterLocalConflict(d, name, "Constant");
  checkDeclarationConflicts(d, name, "Constant", d->isGlobal());
  SQTable *table = d->isGlobal() ? _table(_sharedState->_consts) : currentConstTable();
  // Holds a reference to the table while the value is evaluated, since that evaluation can itself
  // run calls.
  SQObjectPtr keep(table);
  SQObjectPtr value;
  evalConstant(d->value(), value);
  table->NewSlot(name, value);
}

// enum_decl: ['global'] 'enum' name '{' (id ['=' literal])* '}'
void CodeGenVisitor::visitEnumDecl(EnumDecl *d)
{
  addLineInfo(d);
  SQObjectPtr table(SQTable::Create(_sharedState, 0));
  // Set before the table is stored, so the stored value carries the mark. immutableTableOf depends
  // on it to fold member reads and to report unknown members.
  table._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQObjectPtr name = intern(d->name());
  checkOuterLocalConflict(d, name, "Enum");
  checkDeclarationConflicts(d, name, "Enum", d->isGlobal());
  for (EnumConst &c : d->constants())
    _table(table)->NewSlot(intern(c.id), literalValue(c.val));
  SQTable *target = d->isGlobal() ? _table(_sharedState->_consts) : currentConstTable();
  target->NewSlot(name, table);
}

void CodeGenVisitor::visitDeclGroup(DeclGroup *d)
{
  addLineInfo(d);
  for (VarDecl *v : d->declarations())
    v->visit(this);
}

// destructuring: ('local' | 'let') ('{' names '}' | '[' names ']') '=' expr
void CodeGenVisitor::visitDestructuringDecl(DestructuringDecl *d)
{
  addLineInfo(d);
  ArenaVector<SQInteger> slots(_arena);
  for (VarDecl *v : d->declarations())
  {
    v->visit(this);
    KVL_ASSERTF(_last_declared_var_pos != -1, "_last_declared_var_pos != -1");
    // Resetting the position after each use lets the assertion catch a declaration that did not
    // set it.
    slots.push_back(_last_declared_var_pos);
    _last_declared_var_pos = -1;
  }
  visitForValue(d->initExpression());
  SQInteger src = _fs->TopTarget();
  _fs->PushTarget();
  for (uint32_t i = 0; i < d->declarations().size(); i++)
  {
    VarDecl *v = d->declarations()[i];
    SQInteger slot = slots[i];
    // Array patterns read by position and table patterns by name: in `let [a, b]`, a gets key 0
    // and b key 1.
    SQInteger key = d->type() == DT_ARRAY ? _fs->GetIntegerConstant(SQInteger(i)) : _fs->GetConstant(intern(v->name()));
    // The slot already holds the default compiled by visitVarDecl, or null where there is none.
    // The flags tell the read whether a default is present.
    _fs->AddInstruction(OP_GETK, slot, key, src, v->initializer() ? 6 : 0);
    emitTypeCheck(slot, int32_t(v->typeMask()));
    // Cleared only now, when the name has received its value.
    _fs->_localInfos[SQUnsignedInteger(slot)].flags &= uint8_t(~LBI_DESTRUCTURED_PENDING);
  }
  _fs->PopTarget();
  _fs->PopTarget();
}

void CodeGenVisitor::visitDirectiveStatement(DirectiveStatement *s)
{
  // Flags are set first and cleared second, so one named in both ends up off: 0x1 with 0x6 set and
  // 0x4 cleared gives 0x3.
  auto apply = [s](uint64_t flags) { return uint64_t((uint32_t(flags) | s->setFlags) & ~s->clearFlags); };
  _fs->_langFlags = apply(_fs->_langFlags);
  if (s->isDefault)
    _sharedState->_lang_features = SQUnsignedInteger(apply(_sharedState->_lang_features));
}

} // namespace SQCompilation
