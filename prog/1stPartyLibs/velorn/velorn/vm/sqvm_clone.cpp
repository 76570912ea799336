// Shallow copies of values. A copy is never immutable: cloning is how a
// script gets a writable version of a frozen container.
#include "sqarray.h"
#include "sqclass.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

#include <new>
#include <string.h>
#include <utility>

static SQInstance *copy_instance(SQSharedState *ss, SQInstance *src)
{
  SQClass *cls = src->_class;
  SQUnsignedInteger size = SQInstance::AllocSize(cls);
  SQInstance *copy = new (SQ_MALLOC(ss->_alloc_ctx, size)) SQInstance(ss, src, SQInteger(size));
  if (cls->_udsize)
  {
    // The native fields live in the inline block: the copy carries them.
    copy->_userpointer = (char *)copy + size - SQUnsignedInteger(cls->_udsize);
    memcpy(copy->_userpointer, src->_userpointer, size_t(cls->_udsize));
  }
  return copy;
}

bool SQVM::Clone(const SQObjectPtr &v, SQObjectPtr &out)
{
  switch (sq_type(v))
  {
    case OT_TABLE: out = _table(v)->Clone(); return true;
    case OT_ARRAY: out = _array(v)->Clone(); return true;
    case OT_USERDATA:
    case OT_CLASS: return RaiseError("cloning a %s", GetTypeName(v));
    case OT_INSTANCE:
    {
      SQObjectPtr copy(copy_instance(_sharedstate, _instance(v)));
      SQObjectPtr closure;
      if (_instance(v)->GetMetaMethod(MT_CLONED, closure))
      {
        SQObjectPtr ignored;
        Push(copy);
        Push(v);
        if (!CallMetaMethod(closure, 2, ignored))
          return false;
      }
      out = std::move(copy);
      return true;
    }
    default: out = v; return true;
  }
}
