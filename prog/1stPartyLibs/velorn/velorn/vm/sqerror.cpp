// Raising runtime errors: every routine stores the error as the VM's last
// error and returns false for its caller to pass on.
#include "sqstate.h"
#include "sqvm.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The buffer allows 256 characters beyond the length of the format; `vsnprintf` cuts a longer
// message short and still terminates it.
bool SQVM::RaiseError(const SQChar *fmt, ...)
{
  SQInteger size = SQInteger(strlen(fmt)) + 256;
  SQChar *buf = _sharedstate->GetScratchPad(size);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, size_t(size), fmt, ap);
  va_end(ap);
  _last_error = SQObjectPtr::FromString(_sharedstate, buf);
  return false;
}

// Stores the value as it is, so an error need not be a string; code that reports one has to check
// its type, as RaiseMetamethodError does.
bool SQVM::RaiseErrorValue(const SQObjectPtr &desc)
{
  _last_error = desc;
  return false;
}

// Integers, floats and strings are shown with their value and type, everything else by its type
// name alone.
SQObjectPtr SQVM::ErrorValueText(const SQObjectPtr &o)
{
  enum
  {
    // Chosen to fit the buffer: 58 characters, the dots, the quotes and the type suffix with a
    // six-letter type name come to 79, plus the terminating zero makes 80.
    MAX_QUOTED_STRING = 58
  };
  SQChar buf[80];
  const SQChar *type = GetTypeName(o);
  switch (sq_type(o))
  {
  case OT_INTEGER: snprintf(buf, sizeof(buf), "'%lld' (type='%s')", (long long)_integer(o), type); break;
  case OT_FLOAT: snprintf(buf, sizeof(buf), "'%.14g' (type='%s')", double(_float(o)), type); break;
  case OT_STRING:
    if (_string(o)->_len <= MAX_QUOTED_STRING)
      snprintf(buf, sizeof(buf), "'%s' (type='%s')", _stringval(o), type);
    else
      snprintf(buf, sizeof(buf), "'%.*s...' (type='%s')", int(MAX_QUOTED_STRING), _stringval(o), type);
    break;
  default: snprintf(buf, sizeof(buf), "%s", type); break;
  }
  return SQObjectPtr::FromString(_sharedstate, buf);
}

bool SQVM::RaiseIdxError(const SQObjectPtr &key)
{
  // The text object must outlive the RaiseError call, which reads its characters through a raw
  // pointer.
  SQObjectPtr text = ErrorValueText(key);
  return RaiseError("the index %s does not exist", _stringval(text));
}

bool SQVM::RaiseCompareError(const SQObjectPtr &left, const SQObjectPtr &right)
{
  SQObjectPtr l = ErrorValueText(left), r = ErrorValueText(right);
  return RaiseError("comparison between %s and %s", _stringval(l), _stringval(r));
}

// Wraps the error already stored in the VM, so it has to run after the metamethod has failed and
// before anything else overwrites that error. A string error is inserted without quotes or type;
// other values go through ErrorValueText.
bool SQVM::RaiseMetamethodError(const SQChar *mmname)
{
  // The wrapped error may be the only owner of its text.
  SQObjectPtr inner = sq_type(_last_error) == OT_STRING ? _last_error : ErrorValueText(_last_error);
  return RaiseError("Error in '%s' metamethod: %s", mmname, _stringval(inner));
}

// `typemask` has one bit per accepted type, while `type` is the single type that was passed. A
// mask with bits 0 and 2 set lists the names of those two types joined by a bar.
bool SQVM::RaiseParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type, const SQChar *funcname)
{
  SQChar expected[256];
  size_t len = 0;
  expected[0] = 0;
  for (int bit = 0; bit < 16; bit++)
  {
    if (!(typemask & (SQInteger(1) << bit)))
      continue;
    const SQChar *name = GetTypeNameById(SQObjectType(1u << bit));
    // Bits without a name are skipped before the separator is chosen, so the list never holds an
    // empty item.
    if (!name)
      continue;
    len += snprintf(expected + len, sizeof(expected) - len, len ? "|%s" : "%s", name);
  }
  const SQChar *tname = GetTypeNameById(SQObjectType(type));
  return RaiseError("parameter %d of '%s' has an invalid type '%s' ; expected: '%s'", int(nparam),
    funcname && *funcname ? funcname : "<unknown>", tname ? tname : "<unknown>", expected);
}

// Writes into the caller's buffer and allocates no string object; text longer than `size` is
// truncated. A bool is read through the integer accessor.
void DescribeValue(const SQObjectPtr &o, SQChar *buf, SQInteger size)
{
  switch (sq_type(o))
  {
  case OT_NULL: snprintf(buf, size_t(size), "null"); break;
  case OT_BOOL: snprintf(buf, size_t(size), "bool %s", _integer(o) ? "true" : "false"); break;
  case OT_INTEGER: snprintf(buf, size_t(size), "integer %lld", (long long)_integer(o)); break;
  case OT_FLOAT: snprintf(buf, size_t(size), "float %.14g", double(_float(o))); break;
  default: snprintf(buf, size_t(size), "<%s>", GetTypeName(o)); break;
  }
}
