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
    // A part that would pass 47 characters is cut to the room left: with n at 40, a part of 10
    // characters gives 7. Later parts then add nothing.
    if (len > MAX_TEXT - 1 - n)
      len = MAX_TEXT - 1 - n;
    memcpy(buf + n, part, len);
    n += len;
  }
  return SQObjectPtr::FromString(ss, buf, SQInteger(n));
}

// False comes back only when an instance's metamethod call fails; the other paths set `out` and
// return true.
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
      // An instance without the metamethod leaves the switch and gets the default text below.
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
      // A metamethod result that is not a string is dropped without an error, and the text is made
      // from `self`, since `v` may have changed.
      out = default_text(_sharedstate, self);
      return true;
    }
    default: break;
  }
  out = default_text(_sharedstate, v);
  return true;
}

// One operand of a concatenation as text. Numbers are written into `digits`
// instead of being interned: the string they would make is used once.
struct ConcatText
{
  SQChar digits[SQ_FLOAT_TEXT_SIZE > SQ_INTEGER_TEXT_SIZE ? SQ_FLOAT_TEXT_SIZE : SQ_INTEGER_TEXT_SIZE];
  SQObjectPtr str; // holds a converted text alive
  const SQChar *text = nullptr;
  SQInteger len = 0;

  // A string operand is not copied, so `o` must stay alive while `text` is used. For numbers
  // `text` points into this object's own `digits`, so a copied ConcatText would still point at the
  // original's buffer.
  bool From(SQVM *v, const SQObjectPtr &o)
  {
    switch (sq_type(o))
    {
      case OT_STRING:
        text = _stringval(o);
        len = _string(o)->_len;
        return true;
      case OT_INTEGER:
        text = digits;
        len = sq_integer_text(_integer(o), digits);
        return true;
      case OT_FLOAT:
        text = digits;
        len = sq_float_text(_float(o), digits);
        return true;
      default:
        if (!v->ToString(o, str))
          return false;
        text = _stringval(str);
        len = _string(str)->_len;
        return true;
    }
  }
};

bool SQVM::ConcatStrings(const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &out)
{
  ConcatText ta, tb;
  // Both conversions, which may run a metamethod, finish before the joined string is reserved. If
  // `a` fails, `b` is not converted.
  if (!ta.From(this, a) || !tb.From(this, b))
    return false;
  SQStringTable *st = _sharedstate->_string_table;
  // The text is built straight in the reserved string: lengths 3 and 4 reserve 7, and the second
  // copy starts at offset 3. `out` takes what Intern returns, not `joined` itself.
  SQString *joined = st->Reserve(ta.len + tb.len);
  memcpy(joined->_val, ta.text, size_t(ta.len));
  memcpy(joined->_val + ta.len, tb.text, size_t(tb.len));
  out = SQObjectPtr(st->Intern(joined));
  return true;
}

// An instance's metamethod decides the result, and its value is passed on without a check here
// that it is a string. Every other value gets the shared type name string.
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
