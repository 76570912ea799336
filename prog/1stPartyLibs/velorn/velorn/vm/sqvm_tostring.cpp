// Conversion of values to strings, string concatenation and typeof.
#include "sqclass.h"
#include "sqnumtext.h"
#include "sqstate.h"
#include "sqstring.h"
#include "sqvm.h"

#include <string.h>
#include <utility>

// "(%s : 0x%p)" with the address spelled the same everywhere.
static SQObjectPtr default_text(SQSharedState *ss, const SQObjectPtr &v)
{
  enum
  {
    MAX_TEXT = 48
  };
  SQChar buf[MAX_TEXT], addr[SQ_POINTER_TEXT_SIZE];
  sq_pointer_text((const void *)_rawval(v), addr);
  const SQChar *type = GetTypeName(v);
  size_t n = 0;
  for (const SQChar *part : {"(", type, " : 0x", (const SQChar *)addr, ")"})
  {
    size_t len = strlen(part);
    if (len > MAX_TEXT - 1 - n)
      len = MAX_TEXT - 1 - n;
    memcpy(buf + n, part, len);
    n += len;
  }
  return SQObjectPtr::FromString(ss, buf, SQInteger(n));
}

bool SQVM::ToString(const SQObjectPtr &v, SQObjectPtr &out)
{
  switch (sq_type(v))
  {
    case OT_NULL: out = *_sharedstate->GetTypeNameString(OT_NULL); return true;
    case OT_BOOL: out = SQObjectPtr::FromString(_sharedstate, _integer(v) ? "true" : "false"); return true;
    case OT_STRING: out = v; return true;
    case OT_INTEGER:
    {
      SQChar buf[SQ_INTEGER_TEXT_SIZE];
      SQInteger len = sq_integer_text(_integer(v), buf);
      out = SQObjectPtr::FromString(_sharedstate, buf, len);
      return true;
    }
    case OT_FLOAT:
    {
      SQChar buf[SQ_FLOAT_TEXT_SIZE];
      SQInteger len = sq_float_text(_float(v), buf);
      out = SQObjectPtr::FromString(_sharedstate, buf, len);
      return true;
    }
    case OT_INSTANCE:
    {
      SQObjectPtr closure;
      if (!_instance(v)->GetMetaMethod(MT_TOSTRING, closure))
        break;
      SQObjectPtr self = v, res; // out may be v's own slot
      Push(self);
      if (!CallMetaMethod(closure, 1, res))
        return false;
      if (sq_type(res) == OT_STRING)
      {
        out = std::move(res);
        return true;
      }
      out = default_text(_sharedstate, self);
      return true;
    }
    default: break;
  }
  out = default_text(_sharedstate, v);
  return true;
}

bool SQVM::ConcatStrings(const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &out)
{
  SQObjectPtr sa, sb;
  if (!ToString(a, sa) || !ToString(b, sb))
    return false;
  SQInteger la = _string(sa)->_len, lb = _string(sb)->_len;
  SQChar *buf = _sharedstate->GetScratchPad(la + lb + 1);
  memcpy(buf, _stringval(sa), size_t(la));
  memcpy(buf + la, _stringval(sb), size_t(lb));
  out = SQObjectPtr::FromString(_sharedstate, buf, la + lb);
  return true;
}

bool SQVM::TypeOf(const SQObjectPtr &v, SQObjectPtr &out)
{
  SQObjectPtr closure;
  if (sq_type(v) == OT_INSTANCE && _instance(v)->GetMetaMethod(MT_TYPEOF, closure))
  {
    Push(v);
    return CallMetaMethod(closure, 1, out);
  }
  out = *_sharedstate->GetTypeNameString(sq_type(v));
  return true;
}
