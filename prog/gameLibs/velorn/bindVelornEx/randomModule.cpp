/*
 * Assembles the table of random functions and registers it as a native module. Integer and float
 * draws take one rnd_step each, while the gauss draw advances the same seed by its own formula, so
 * the order of mixed calls decides every later value.
 */
#include "randomModule.h"
#include "randomGauss.h"
#include "randomNative.h"
#include "randomThunks.h"
#include "korvelModuleArgs.h"

#include <vbind/vbindMemberMethods.h>

#include <string.h>

namespace bindvelorn
{
namespace
{
constexpr SQInteger KORVEL_RAND_MAX = 0x7FFFFFFF;

// Dropping the lowest bit keeps the result in 0 to KORVEL_RAND_MAX, never negative.
int32_t rnd() { return int32_t(korvel_random::rnd_step() >> 1); }

// A multiple of 2^-23 in [0, 1), straight from the step's bits.
float frnd()
{
  // The top 23 bits become the mantissa of a float in [1, 2): a mantissa of 0x400000 reads as 1.5
  // and returns 0.5.
  uint32_t bits = (korvel_random::rnd_step() >> 9) | 0x3F800000u;
  float one_to_two;
  memcpy(&one_to_two, &bits, sizeof(bits));
  return one_to_two - 1.0f;
}

float srnd() { return 2.0f * frnd() - 1.0f; }

// A table number out of range leaves the seed where it was.
SQInteger gauss_rnd(HSQUIRRELVM v)
{
  SQInteger n = 0;
  if (!get_int_arg(v, 2, &n))
    return SQ_ERROR;
  // As unsigned, a negative number becomes huge, so one comparison refuses both ends.
  if (uint64_t(n) >= uint64_t(korvel_random::GAUSS_TABLE_COUNT))
    return sq_throwerror(v, "Argument (lookup table number) must be in range [0..2]");
  sq_pushfloat(v, korvel_random::gauss_rnd(int(n)));
  return 1;
}
} // namespace

void bind_korvel_random(SqModules *module_mgr)
{
  using namespace korvel_random;
  Vbind::Table module(module_mgr->getVM());
  bind_korvel_random_thunks(module);
  module.BindFunc("rnd", &rnd, Vbind::SqGlobalThunk<decltype(&rnd)>::Func, 1);
  module.BindFunc("frnd", &frnd, Vbind::SqGlobalThunk<decltype(&frnd)>::Func, 1);
  module.BindFunc("srnd", &srnd, Vbind::SqGlobalThunk<decltype(&srnd)>::Func, 1);
  module.BindFunc("set_rnd_seed", &set_rnd_seed, Vbind::SqGlobalThunk<decltype(&set_rnd_seed)>::Func, 2);
  module.BindFunc("get_rnd_seed", &get_rnd_seed, Vbind::SqGlobalThunk<decltype(&get_rnd_seed)>::Func, 1);
  module.VelornFuncDeclString(gauss_rnd, "fastcall gauss_rnd(n: number): float");
  module.SetValue("KORVEL_RAND_MAX", KORVEL_RAND_MAX);
  module_mgr->addNativeModule("korvel.random", module.GetObject());
}
} // namespace bindvelorn
