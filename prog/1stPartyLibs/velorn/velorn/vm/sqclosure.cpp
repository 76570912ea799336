// Closures, outers and generator objects.
#include "sqclosure.h"
#include "sqstate.h"

#include <new>

SQClosure::SQClosure(SQSharedState *ss, SQFunctionProto *func) :
  SQCollectable(ss),
  _function(func),
  _plain_nargs(func->_varparams || func->_param_type_masks || func->IsGenerator() ? -1 : func->_nparameters)
{
  func->_uiRef++;
}

SQClosure *SQClosure::Create(SQSharedState *ss, SQFunctionProto *func)
{
  SQClosure *c = new (SQ_MALLOC(ss->_alloc_ctx, AllocSize(func))) SQClosure(ss, func);
  // One block holds the object, its outer values and then its default parameters. With two outers,
  // _outervalues[2] is _defaultparams[0], which lets the loops here cover both through one
  // pointer.
  c->_outervalues = (SQObjectPtr *)(c + 1);
  c->_defaultparams = c->_outervalues + func->_noutervalues;
  // The slots are raw memory and must become null objects before anything is assigned to them.
  for (SQInteger i = 0; i < func->_noutervalues + func->_ndefaultparams; i++)
    new (&c->_outervalues[i]) SQObjectPtr;
  return c;
}

SQClosure::~SQClosure()
{
  // _env is a plain pointer with a counted reference, so it is released by hand.
  if (_env)
  {
    SQObjectValue v;
    v.pWeakRef = _env;
    _env = nullptr;
    __Release(OT_WEAKREF, v);
  }
}

void SQClosure::Release()
{
  if (!sq_release_begin(this))
    return;
  SQSharedState *ss = _sharedstate;
  SQAllocContext ctx = ss->_alloc_ctx;
  SQFunctionProto *f = _function;
  // Taken while the prototype is still held, as its counts give the size of the block.
  SQUnsignedInteger size = AllocSize(f);
  // The destructor does not know of the values behind the object, so they are destroyed here.
  for (SQInteger i = 0; i < f->_noutervalues + f->_ndefaultparams; i++)
    _outervalues[i].~SQObjectPtr();
  SQObjectValue v;
  v.pFunctionProto = f;
  _function = nullptr;
  this->~SQClosure();
  // The prototype goes last: its counts sized this block.
  __Release(OT_FUNCPROTO, v);
  SQ_FREE(ctx, this, size);
  sq_release_end(ss);
}

void SQClosure::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  SQSharedState::MarkCollectable(_function, chain);
  for (SQInteger i = 0; i < _function->_noutervalues + _function->_ndefaultparams; i++)
    SQSharedState::MarkObject(_outervalues[i], chain);
  EndMark(chain);
}

void SQClosure::Finalize()
{
  // Only the values are nulled. The slots and _function stay, because Release still needs the
  // counts and destroys each slot.
  for (SQInteger i = 0; i < _function->_noutervalues + _function->_ndefaultparams; i++)
    _outervalues[i].Null();
}

SQOuter *SQOuter::Create(SQSharedState *ss, SQObjectPtr *slot, SQInteger idx)
{
  // The new outer is handed the stack slot it refers to, not a copy of the value.
  return new (SQ_MALLOC(ss->_alloc_ctx, sizeof(SQOuter))) SQOuter(ss, slot, idx);
}

void SQOuter::Release()
{
  if (!sq_release_begin(this))
    return;
  SQSharedState *ss = _sharedstate;
  sq_vm_delete(ss->_alloc_ctx, this);
  sq_release_end(ss);
}

void SQOuter::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  // An open outer's value is a stack slot, which its VM marks.
  if (IsClosed())
    SQSharedState::MarkObject(_value, chain);
  EndMark(chain);
}

SQGenerator::SQGenerator(SQSharedState *ss, SQClosure *closure) :
  SQCollectable(ss), _stack(ss->_alloc_ctx), _etraps(ss->_alloc_ctx)
{
  _closure = closure; // not in the initialiser list: _closure is also the accessor macro
}

SQGenerator *SQGenerator::Create(SQSharedState *ss, SQClosure *closure)
{
  return new (SQ_MALLOC(ss->_alloc_ctx, sizeof(SQGenerator))) SQGenerator(ss, closure);
}

void SQGenerator::Kill()
{
  // Set before the values are released, so code reached from those releases already sees a dead
  // generator.
  _state = eDead;
  _stack.resize(0);
  _closure.Null();
}

void SQGenerator::Release()
{
  if (!sq_release_begin(this))
    return;
  SQSharedState *ss = _sharedstate;
  sq_vm_delete(ss->_alloc_ctx, this);
  sq_release_end(ss);
}

void SQGenerator::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  for (SQObjectPtr &v : _stack)
    SQSharedState::MarkObject(v, chain);
  SQSharedState::MarkObject(_closure, chain);
  // Saved traps refer to their catch classes, which must stay alive while the generator can
  // resume.
  for (SQVM::ExceptionTrap &t : _etraps)
    SQSharedState::MarkObject(t._catch_class, chain);
  EndMark(chain);
}

void SQGenerator::Finalize()
{
  // Drops the references as Kill does but leaves _state as it was.
  _stack.resize(0);
  _closure.Null();
}
