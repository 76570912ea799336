// Each instance owns one compiled pattern, attached as its user pointer and
// freed by the release hook. Offsets given to and returned from scripts are
// byte offsets from the start of the subject string.
#include "sqstdregexp.h"
#include "sqstdaux.h"
#include "sqstdrex.h"

namespace
{
// The address is the class's type tag: unique to it in the process.
const int regexp_typetag = 0;
SQUserPointer regexp_tag() { return SQUserPointer(&regexp_typetag); }

const SQChar *const aborted_message = "regexp match aborted: pattern too complex for this input";

SQInteger regexp_release(HSQUIRRELVM, SQUserPointer p, SQInteger)
{
  sqstd_rex_free(static_cast<SQRegexp *>(p));
  return 1;
}

// Fetches the compiled pattern of `this`; raises and gives null when there is none.
SQRegexp *regexp_this(HSQUIRRELVM v)
{
  SQUserPointer p = nullptr;
  if (sq_getinstanceup(v, 1, &p, regexp_tag()) < 0)
    return nullptr;
  if (!p)
    sq_throwerror(v, "invalid regexp object");
  return static_cast<SQRegexp *>(p);
}

SQInteger regexp_constructor(HSQUIRRELVM v)
{
  SQUserPointer p = nullptr;
  if (sq_getinstanceup(v, 1, &p, regexp_tag()) < 0)
    return SQ_ERROR;
  if (p)
    return sq_throwerror(v, "invalid regexp object");
  const SQChar *pattern = nullptr;
  sq_getstring(v, 2, &pattern);
  const SQChar *error = nullptr;
  SQRegexp *exp = sqstd_rex_compile(sq_getallocctx(v), pattern, &error);
  if (!exp)
    return sq_throwerror(v, error);
  sq_setinstanceup(v, 1, exp);
  sq_setreleasehook(v, 1, regexp_release);
  return 0;
}

void push_range(HSQUIRRELVM v, SQInteger begin, SQInteger end)
{
  sq_newtableex(v, 2);
  sq_pushstring(v, "begin", -1);
  sq_pushinteger(v, begin);
  sq_rawset(v, -3);
  sq_pushstring(v, "end", -1);
  sq_pushinteger(v, end);
  sq_rawset(v, -3);
}

SQInteger regexp_match(HSQUIRRELVM v)
{
  SQRegexp *exp = regexp_this(v);
  if (!exp)
    return SQ_ERROR;
  const SQChar *str = nullptr;
  if (sq_getstring(v, 2, &str) < 0)
    return sq_throwerror(v, "string expected");
  SQBool matched = sqstd_rex_match(exp, str);
  if (!matched && sqstd_rex_aborted(exp))
    return sq_throwerror(v, aborted_message);
  sq_pushbool(v, matched);
  return 1;
}

// Runs the search both search and capture start with: false with the error
// raised, or true with *found telling whether there was a match.
bool regexp_search(HSQUIRRELVM v, SQRegexp *exp, const SQChar **str, bool *found)
{
  SQInteger len = 0;
  if (sq_gettype(v, 2) != OT_STRING || sq_getstringandsize(v, 2, str, &len) < 0)
    return sq_throwerror(v, "string expected"), false;
  SQInteger start = 0;
  if (sq_gettop(v) > 2 && sq_getinteger(v, 3, &start) < 0)
    return sq_throwerror(v, "integer expected"), false;
  if (start < 0 || start > len)
    return sq_throwerror(v, "start index out of range"), false;
  *found = sqstd_rex_search(exp, *str + start, *str + len, nullptr, nullptr);
  if (!*found && sqstd_rex_aborted(exp))
    return sq_throwerror(v, aborted_message), false;
  return true;
}

SQInteger regexp_searchmethod(HSQUIRRELVM v)
{
  SQRegexp *exp = regexp_this(v);
  const SQChar *str = nullptr;
  bool found = false;
  if (!exp || !regexp_search(v, exp, &str, &found))
    return SQ_ERROR;
  SQRexMatch m;
  if (!found || !sqstd_rex_getsubexp(exp, 0, &m))
    sq_pushnull(v);
  else
    push_range(v, m.begin - str, m.begin - str + m.len);
  return 1;
}

SQInteger regexp_capture(HSQUIRRELVM v)
{
  SQRegexp *exp = regexp_this(v);
  const SQChar *str = nullptr;
  bool found = false;
  if (!exp || !regexp_search(v, exp, &str, &found))
    return SQ_ERROR;
  if (!found)
  {
    sq_pushnull(v);
    return 1;
  }
  SQInteger n = sqstd_rex_getsubexpcount(exp);
  sq_newarray(v, 0);
  for (SQInteger i = 0; i < n; i++)
  {
    SQRexMatch m;
    sqstd_rex_getsubexp(exp, i, &m);
    if (m.begin)
      push_range(v, m.begin - str, m.begin - str + m.len);
    else
      push_range(v, 0, 0);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger regexp_subexpcount(HSQUIRRELVM v)
{
  SQRegexp *exp = regexp_this(v);
  if (!exp)
    return SQ_ERROR;
  sq_pushinteger(v, sqstd_rex_getsubexpcount(exp));
  return 1;
}

SQInteger regexp_typeof(HSQUIRRELVM v)
{
  sq_pushstring(v, "regexp", -1);
  return 1;
}

const SQStdNativeDecl regexp_members[] = {
  {regexp_constructor, "constructor(pattern: string): instance"},
  {regexp_match, "instance.match(str: string): bool"},
  {regexp_searchmethod, "instance.search(str: string, [start: int]): table|null"},
  {regexp_capture, "instance.capture(str: string, [start: int]): array|null"},
  {regexp_subexpcount, "instance.subexpcount(): int"},
  {regexp_typeof, "instance._typeof(): string"},
};
} // namespace

SQRESULT sqstd_register_regexplib(HSQUIRRELVM v)
{
  sq_pushstring(v, "regexp", -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, regexp_tag());
  sqstd_add_functions(v, regexp_members);
  sq_newslot(v, -3, SQFalse);
  return SQ_OK;
}
