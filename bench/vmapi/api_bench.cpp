// Calls across the script API: the host calling a small script closure and
// a script calling a small native, each 1,000,000 times, against the same
// with Lua 5.4's C API. Both sides reach their callee the same way, so that
// only the calls differ: the host copies the function from a stack slot it
// keeps, and the script finds the native in a constant (velorn's binding) or
// an upvalue (Lua's), never in a global table.
#include <velorn.h>

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <string.h>

namespace
{

constexpr SQInteger kCalls = 1000000;

const char *const velorn_host_src = "return function(a, b) { return a + b }";
const char *const velorn_loop_src =
  "return function(n) {\n  local s = 0\n  for (local i = 0; i < n; i++)\n    s += add(i, 1)\n  return s\n}";
const char *const lua_src = "local add = add\n"
                            "function f(a, b) return a + b end\n"
                            "function g(n) local s = 0 for i = 0, n - 1 do s = s + add(i, 1) end return s end";

SQInteger velorn_add(HSQUIRRELVM v)
{
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}

int lua_add(lua_State *L)
{
  lua_pushinteger(L, lua_tointeger(L, 1) + lua_tointeger(L, 2));
  return 1;
}

void quiet(HSQUIRRELVM, const SQChar *, ...) {}

// A VM with the closure the source returns on top of its stack.
struct VelornScript
{
  HSQUIRRELVM v = sq_open(1024);
  explicit VelornScript(const char *src)
  {
    sq_setprintfunc(v, quiet, quiet);
    sq_newtable(v);
    sq_new_closure_slot_from_decl_string(v, velorn_add, 0, "add(a: int, b: int): int", nullptr);
    HSQOBJECT bindings;
    sq_getstackobj(v, -1, &bindings);
    if (sq_compilebuffer(v, src, SQInteger(strlen(src)), "bench.nut", SQTrue, &bindings) != SQ_OK)
      abort();
    sq_remove(v, -2);
    sq_pushroottable(v);
    if (sq_call(v, 1, SQTrue, SQTrue) != SQ_OK)
      abort();
    sq_remove(v, -2);
  }
  ~VelornScript() { sq_close(v); }
};

struct LuaScript
{
  lua_State *L = luaL_newstate();
  LuaScript()
  {
    luaL_openlibs(L);
    lua_register(L, "add", lua_add);
    if (luaL_dostring(L, lua_src) != LUA_OK)
      abort();
  }
  ~LuaScript() { lua_close(L); }
};

void BM_Velorn_HostCallsScript(benchmark::State &state)
{
  VelornScript s(velorn_host_src);
  HSQUIRRELVM v = s.v;
  SQInteger sum = 0;
  for (auto _ : state)
    for (SQInteger i = 0; i < kCalls; i++)
    {
      sq_push(v, -1);
      sq_pushroottable(v);
      sq_pushinteger(v, i);
      sq_pushinteger(v, 1);
      sq_call(v, 3, SQTrue, SQTrue);
      SQInteger r = 0;
      sq_getinteger(v, -1, &r);
      sum += r;
      sq_pop(v, 2);
    }
  benchmark::DoNotOptimize(sum);
}

void BM_Lua_HostCallsScript(benchmark::State &state)
{
  LuaScript s;
  lua_State *L = s.L;
  lua_getglobal(L, "f");
  lua_Integer sum = 0;
  for (auto _ : state)
    for (lua_Integer i = 0; i < kCalls; i++)
    {
      lua_pushvalue(L, -1);
      lua_pushinteger(L, i);
      lua_pushinteger(L, 1);
      lua_call(L, 2, 1);
      sum += lua_tointeger(L, -1);
      lua_pop(L, 1);
    }
  benchmark::DoNotOptimize(sum);
}

void BM_Velorn_ScriptCallsNative(benchmark::State &state)
{
  VelornScript s(velorn_loop_src);
  HSQUIRRELVM v = s.v;
  for (auto _ : state)
  {
    sq_push(v, -1);
    sq_pushroottable(v);
    sq_pushinteger(v, kCalls);
    sq_call(v, 2, SQTrue, SQTrue);
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    benchmark::DoNotOptimize(r);
    sq_pop(v, 2);
  }
}

void BM_Lua_ScriptCallsNative(benchmark::State &state)
{
  LuaScript s;
  lua_State *L = s.L;
  for (auto _ : state)
  {
    lua_getglobal(L, "g");
    lua_pushinteger(L, kCalls);
    lua_call(L, 1, 1);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
}

// Each iteration makes 1,000,000 calls.
BENCHMARK(BM_Velorn_HostCallsScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_HostCallsScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Velorn_ScriptCallsNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_ScriptCallsNative)->Unit(benchmark::kMillisecond);

} // namespace
