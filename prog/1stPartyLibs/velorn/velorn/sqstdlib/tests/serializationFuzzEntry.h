// The reader of serialized values as one entry taking arbitrary bytes: the
// libFuzzer target in ../fuzz calls it, and the corpus replay test runs the
// saved corpus through it in every ordinary build. Whatever decodes must
// also encode again.
#pragma once

#include <sqstdio.h>
#include <sqstdserialization.h>
#include <sqstdstream.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

inline SQInteger fuzz_state_noop(HSQUIRRELVM) { return 0; }
inline SQInteger fuzz_state_null(HSQUIRRELVM v)
{
  sq_pushnull(v);
  return 1;
}

// Sets a native closure into the class or table on top.
inline void fuzz_set_native(HSQUIRRELVM v, const char *name, SQFUNCTION f, SQInteger nparams)
{
  sq_pushstring(v, name, -1);
  sq_newclosure(v, f, 0);
  sq_setparamscheck(v, nparams, nullptr);
  sq_newslot(v, -3, SQFalse);
}

// Pushes {A = class with state methods, B = the same with a constructor that
// needs an argument, N = a class without __setstate}.
inline void fuzz_push_classes(HSQUIRRELVM v)
{
  sq_newtable(v);
  const char *names[] = {"A", "B", "N"};
  for (int i = 0; i < 3; i++)
  {
    sq_pushstring(v, names[i], -1);
    sq_newclass(v, SQFalse);
    if (i < 2)
    {
      fuzz_set_native(v, "__getstate", fuzz_state_null, 1);
      fuzz_set_native(v, "__setstate", fuzz_state_noop, 2);
    }
    if (i == 1)
      fuzz_set_native(v, "constructor", fuzz_state_noop, 2);
    sq_newslot(v, -3, SQFalse);
  }
}

inline void fuzz_readobject(const uint8_t *data, size_t size)
{
  HSQUIRRELVM v = sq_open(256);
  fuzz_push_classes(v);
  HSQOBJECT classes;
  sq_getstackobj(v, -1, &classes);
  {
    SQBlob in(sq_getallocctx(v), SQInteger(size));
    if (size)
      memcpy(in.GetBuf(), data, size);
    SQInteger top = sq_gettop(v);
    SQRESULT read = sqstd_readobject(v, &in, classes);
    if (sq_gettop(v) != top + 1)
      abort();
    if (read >= 0)
    {
      HSQOBJECT value;
      sq_getstackobj(v, -1, &value);
      SQBlob out(sq_getallocctx(v), 0);
      if (sqstd_writeobject(v, &out, value, classes) < 0)
        abort();
      out.Seek(0, SQ_SEEK_SET);
      if (sqstd_readobject(v, &out, classes) < 0 || !out.EOS())
        abort();
    }
  }
  sq_close(v);
}
