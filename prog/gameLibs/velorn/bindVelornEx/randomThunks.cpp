/*
 * Binds the ranged draws and the hashes to script functions. Most go through the generic Vbind
 * thunk, which calls the native function; rnd_bound and rnd_range have handwritten thunks that
 * read the stack, scale one generator step and push the result.
 */
#include "randomThunks.h"

#include "randomNative.h"

#include <vbind/vbindMemberMethods.h>

namespace bindvelorn
{
namespace
{
// rnd_float's native result rounds once, to the script float, here.
float rnd_float_rounded(float a, float b) { return float(korvel_random::rnd_float(a, b)); }

// rnd_bound and rnd_range compute in their thunks: their closures carry the
// one-byte payload of a function object without state.
struct RndBound
{
};
struct RndRange
{
};

// The high half of the 64-bit product scales a step without division: span 10 and r = 0x80000000
// give 5. The result stays below the span, and a span of 0 gives 0 but still advances the seed.
uint32_t scaled_step(uint32_t span) { return uint32_t((uint64_t(korvel_random::rnd_step()) * span) >> 32); }
} // namespace

SQInteger rnd_bound_thunk(HSQUIRRELVM vm)
{
  // The comma expression reports the type error first and then yields SQ_ERROR as the return
  // value.
  if (!Vbind::isNumber(vm, 2))
    return Vbind::argTypeError(vm, 2, "integer"), SQ_ERROR;
  uint32_t n = uint32_t(Vbind::getAsInt<int>::getFromStack(vm, 2));
  sq_pushinteger(vm, int32_t(scaled_step(n)));
  return 1;
}

SQInteger rnd_range_thunk(HSQUIRRELVM vm)
{
  if (!Vbind::checkIntIntArgs(vm, 2))
    return SQ_ERROR;
  int32_t a = Vbind::getAsInt<int>::getFromStack(vm, 2);
  int32_t b = Vbind::getAsInt<int>::getFromStack(vm, 3);
  // For 5 and 8 the span is 3, so results are 5, 6 or 7; equal bounds return a.
  sq_pushinteger(vm, int32_t(uint32_t(a) + scaled_step(uint32_t(b) - uint32_t(a))));
  return 1;
}

void bind_korvel_random_thunks(Vbind::Object &t)
{
  using namespace korvel_random;
  t.BindFunc("rnd_float", &rnd_float_rounded, Vbind::SqGlobalThunk<decltype(&rnd_float_rounded)>::Func, 3);
  t.BindFunc("rnd_int", &rnd_int, Vbind::SqGlobalThunk<decltype(&rnd_int)>::Func, 3);
  t.BindFunc("rnd_bound", RndBound{}, &rnd_bound_thunk, 2);
  t.BindFunc("rnd_range", RndRange{}, &rnd_range_thunk, 3);
  t.BindFunc("uint32_hash", &uint32_hash, Vbind::SqGlobalThunk<decltype(&uint32_hash)>::Func, 2);
  t.BindFunc("uint_noise1D", &uint_noise1D, Vbind::SqGlobalThunk<decltype(&uint_noise1D)>::Func, 3);
  t.BindFunc("uint_noise2D", &uint_noise2D, Vbind::SqGlobalThunk<decltype(&uint_noise2D)>::Func, 4);
  t.BindFunc("uint_noise3D", &uint_noise3D, Vbind::SqGlobalThunk<decltype(&uint_noise3D)>::Func, 5);
}
} // namespace bindvelorn
