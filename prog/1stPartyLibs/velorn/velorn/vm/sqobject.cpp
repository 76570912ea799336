// Reference counting, weak references, the collectable chain and type names.
#include "sqobject.h"
#include "sqstate.h"
#include "sqstring.h"

#include <new>
#include <util/kvl_fatal.h>

void sq_report_assert(const char *file, int line, const char *func, const char *expr)
{
  // The condition is passed as false because the caller has already found the check failed; the
  // result decides whether to break into the debugger.
  if (kvl_assert_failed(false, file, line, func, expr, nullptr))
    KVL_DEBUG_BREAK();
}

void sq_report_null_refobject() { sq_report_assert(__FILE__, __LINE__, "SQObjectPtr::SQObjectPtr", "_unVal.pTable"); }

SQRefCounted::~SQRefCounted()
{
  for (SQWeakRef *w = _weakref; w; w = w->_next)
  {
    // The null type also tells SQWeakRef::Release that there is no longer a list to unlink from.
    w->_obj._type = OT_NULL;
    w->_obj._flags = 0;
    w->_obj._unVal.raw = 0;
  }
  _weakref = nullptr;
}

// Searches the object's list by flags, so handles with flags 0 and 1 get two separate weak
// references. A new one has a count of 0 and the list does not own it: the caller must take a
// reference.
SQWeakRef *SQRefCounted::GetWeakRef(SQAllocContext ctx, SQObjectType type, SQUnsignedInteger8 flags)
{
  for (SQWeakRef *w = _weakref; w; w = w->_next)
    if (w->_obj._flags == flags)
      return w;
  SQWeakRef *w = new (SQ_MALLOC(ctx, sizeof(SQWeakRef))) SQWeakRef;
  w->_obj._type = type;
  w->_obj._flags = flags;
  w->_obj._unVal.raw = 0;
  w->_obj._unVal.pRefCounted = this;
  w->_alloc_ctx = ctx;
  w->_next = _weakref;
  _weakref = w;
  return w;
}

void SQWeakRef::Release()
{
  if (ISREFCOUNTED(_obj._type))
  {
    // Walks the links rather than the nodes, so removing the head needs no case of its own. The
    // held object's count is left alone, as _obj never owned a reference.
    SQWeakRef **link = &_obj._unVal.pRefCounted->_weakref;
    while (*link && *link != this)
      link = &(*link)->_next;
    if (*link)
      *link = _next;
  }
  // Read before the destructor ends the object's life.
  SQAllocContext ctx = _alloc_ctx;
  this->~SQWeakRef();
  SQ_FREE(ctx, this, sizeof(SQWeakRef));
}

SQObjectPtr SQObjectPtr::FromString(SQSharedState *ss, const SQChar *s, SQInteger len)
{
  return SQObjectPtr(SQString::Create(ss, s, len));
}

SQCollectable::SQCollectable(SQSharedState *ss) : _sharedstate(ss) { AddToChain(&ss->_gc_chain, this); }

SQCollectable::~SQCollectable()
{
  // A marked object may already be in the chain the collector is building, so _gc_chain is not the
  // list to unlink it from.
  if (!IsMarked())
    RemoveFromChain(&_sharedstate->_gc_chain, this);
}

// Pushes c at the front. Its old links are overwritten, so it must not be in another chain.
void SQCollectable::AddToChain(SQCollectable **chain, SQCollectable *c)
{
  c->_prev = nullptr;
  c->_next = *chain;
  if (*chain)
    (*chain)->_prev = c;
  *chain = c;
}

void SQCollectable::RemoveFromChain(SQCollectable **chain, SQCollectable *c)
{
  if (c->_prev)
    c->_prev->_next = c->_next;
  else if (*chain == c)
    *chain = c->_next;
  if (c->_next)
    c->_next->_prev = c->_prev;
  // With both links cleared, removing c again changes nothing unless it is the head.
  c->_next = nullptr;
  c->_prev = nullptr;
}

void SQCollectable::EndMark(SQCollectable **chain)
{
  // Unlinking comes first, since AddToChain overwrites the links needed for it. Whatever is never
  // moved this way is what CollectGarbage finalizes.
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
}

const SQChar *GetTypeNameById(SQObjectType type)
{
  // Bits above the type bits are ignored, so the free-node word 0x80000000 reduces to 0 and reads
  // as "null".
  switch (SQUnsignedInteger32(type) & SQOBJECT_TYPE_BITS)
  {
    case 0:
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_USERDATA:
    case _RT_USERPOINTER: return "userdata";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE:
    case _RT_FUNCPROTO: return "function";
    case _RT_GENERATOR: return "generator";
    case _RT_THREAD: return "thread";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
    case _RT_OUTER: return "outer";
    default: return nullptr;
  }
}

const SQChar *GetTypeName(const SQObject &o)
{
  const SQChar *name = GetTypeNameById(sq_type(o));
  return name ? name : "<unknown>";
}
