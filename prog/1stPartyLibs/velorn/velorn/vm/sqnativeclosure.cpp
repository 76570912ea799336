// Native closures.
#include "sqnativeclosure.h"
#include "sqstate.h"

#include <new>

// Leaves _noutervalues and _outervalues unset; Create fills them in.
SQNativeClosure::SQNativeClosure(SQSharedState *ss, SQFUNCTION func)
  : SQCollectable(ss), _typecheck(ss->_alloc_ctx), _function(func)
{}

SQNativeClosure *SQNativeClosure::Create(SQSharedState *ss, SQFUNCTION func, SQInteger nouters)
{
  // One block holds the object and its outer values: two of them add 32 bytes after the object.
  // The caller gets it with a count of 0.
  SQNativeClosure *nc = new (SQ_MALLOC(ss->_alloc_ctx, AllocSize(nouters))) SQNativeClosure(ss, func);
  nc->_noutervalues = SQUnsignedInteger32(nouters);
  nc->_outervalues = (SQObjectPtr *)(nc + 1);
  // The slots are raw memory until constructed; assigning to one releases its old value, so each
  // must first be a valid null.
  for (SQInteger i = 0; i < nouters; i++)
    new (&nc->_outervalues[i]) SQObjectPtr;
  return nc;
}

SQNativeClosure *SQNativeClosure::Clone()
{
  SQNativeClosure *ret = Create(_sharedstate, _function, _noutervalues);
  ret->_env = _env;
  // _env is a plain pointer, so its reference is counted by hand; the destructor gives it back.
  if (ret->_env)
    ret->_env->_uiRef++;
  ret->_name = _name;
  for (SQUnsignedInteger32 i = 0; i < _noutervalues; i++)
    ret->_outervalues[i] = _outervalues[i];
  ret->_result_type_mask = _result_type_mask;
  ret->_typecheck.copy(_typecheck);
  ret->_nparamscheck = _nparamscheck;
  // Copies bits 0-26, the docstring id and the three flag bits; the clone keeps its own upper
  // five.
  ret->_flags = (ret->_flags & ~0x07FFFFFFu) | (_flags & 0x07FFFFFFu);
  ret->_unchecked_types = _unchecked_types;
  ret->_first_checked_type = _first_checked_type;
  return ret;
}

// Counts the leading masks of -1. Masks -1, 2, -1 give a first checked type of 1; an empty list or
// one of only -1 turns the checks off.
void SQNativeClosure::TypeMasksChanged()
{
  SQUnsignedInteger32 n = SQUnsignedInteger32(_typecheck.size()), first = 0;
  while (first < n && _typecheck[first] == -1)
    first++;
  _first_checked_type = first;
  _unchecked_types = first == n;
}

SQNativeClosure::~SQNativeClosure()
{
  if (_env)
  {
    SQObjectValue v;
    v.pWeakRef = _env;
    _env = nullptr;
    __Release(OT_WEAKREF, v);
  }
}

void SQNativeClosure::Release()
{
  if (!sq_release_begin(this))
    return;
  // Saved first, because the members are gone once the destructor has run, while the free still
  // needs the context and the exact size used in Create.
  SQSharedState *ss = _sharedstate;
  SQAllocContext ctx = ss->_alloc_ctx;
  SQUnsignedInteger32 n = _noutervalues;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    _outervalues[i].~SQObjectPtr();
  this->~SQNativeClosure();
  SQ_FREE(ctx, this, AllocSize(n));
  sq_release_end(ss);
}

void SQNativeClosure::Mark(SQCollectable **chain)
{
  // The flag is set before the outer values are visited, so a cycle leading back here stops at
  // once.
  if (!StartMark())
    return;
  for (SQUnsignedInteger32 i = 0; i < _noutervalues; i++)
    SQSharedState::MarkObject(_outervalues[i], chain);
  EndMark(chain);
}

void SQNativeClosure::Finalize()
{
  // The slots stay constructed as nulls, so Release can still destroy them.
  for (SQUnsignedInteger32 i = 0; i < _noutervalues; i++)
    _outervalues[i].Null();
}
