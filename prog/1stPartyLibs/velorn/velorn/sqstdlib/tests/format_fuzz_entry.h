// The format function as one entry taking arbitrary bytes, for the libFuzzer
// target in ../fuzz and the replay of its saved corpus in every build.
//
// Input: one byte whose low 3 bits are the argument count, then per argument
// a kind byte and its payload -- 0 an integer (8 bytes), 1 a float (4
// bytes), 2 a string (a length byte, then that many bytes), 3 a bool (1
// byte) -- and the rest of the input is the format string. Payload bytes
// past the end read as zero.
#pragma once

#include <sqstdstring.h>
#include <velorn.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

struct FormatFuzzArg
{
  int kind;
  int64_t i;
  float f;
  std::string s;
};

struct FormatFuzzReader
{
  const uint8_t *data;
  size_t size;
  size_t pos;

  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  void bytes(void *dst, size_t n)
  {
    size_t k = pos + n <= size ? n : size - pos;
    memset(dst, 0, n);
    memcpy(dst, data + pos, k);
    pos += k;
  }
  FormatFuzzArg arg()
  {
    FormatFuzzArg a{byte() & 3, 0, 0, {}};
    if (a.kind == 0)
      bytes(&a.i, sizeof(a.i));
    else if (a.kind == 1)
      bytes(&a.f, sizeof(a.f));
    else if (a.kind == 2)
    {
      a.s.resize(byte());
      bytes(a.s.data(), a.s.size());
    }
    else
      a.i = byte() & 1;
    return a;
  }
};

inline void fuzz_format(const uint8_t *data, size_t size)
{
  // One VM for every input: creating one per input would be most of the time.
  static HSQUIRRELVM v = [] {
    HSQUIRRELVM vm = sq_open(1024);
    sq_newtable(vm);
    sqstd_register_stringlib(vm);
    return vm;
  }();
  FormatFuzzReader in{data, size, 0};
  FormatFuzzArg args[7];
  int nargs = in.byte() & 7;
  for (int i = 0; i < nargs; i++)
    args[i] = in.arg();

  sq_settop(v, 1);
  sq_pushstring(v, "format", -1);
  sq_rawget(v, 1);
  sq_push(v, 1);
  sq_pushstring(v, reinterpret_cast<const char *>(data + in.pos), SQInteger(size - in.pos));
  for (int i = 0; i < nargs; i++)
    switch (args[i].kind)
    {
      case 0: sq_pushinteger(v, args[i].i); break;
      case 1: sq_pushfloat(v, args[i].f); break;
      case 2: sq_pushstring(v, args[i].s.data(), SQInteger(args[i].s.size())); break;
      default: sq_pushbool(v, SQBool(args[i].i)); break;
    }
  if (sq_call(v, nargs + 2, SQTrue, SQFalse) >= 0)
  {
    const SQChar *text = nullptr;
    SQInteger len = -1;
    sq_getstringandsize(v, -1, &text, &len);
    // The text ends where its length says.
    if (!text || len < 0 || text[len] != 0)
      __builtin_trap();
  }
  sq_settop(v, 1);
}
