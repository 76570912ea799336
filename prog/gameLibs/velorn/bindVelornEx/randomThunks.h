// The call thunks of `korvel.random`'s drawing, hash and noise functions,
// for the module's registration: each is bound with Vbind::Object::BindFunc
// and the exact parameter count given here (the receiver included).
#pragma once

#include <vbind/vbindTable.h>

namespace bindvelorn
{
// Binds rnd_int (3), rnd_float (3), rnd_bound (2), rnd_range (3),
// uint32_hash (2), uint_noise1D (3), uint_noise2D (4) and uint_noise3D (5)
// into the table.
void bind_korvel_random_thunks(Vbind::Object &table);

// rnd_bound(n): floor(r * n / 2^32) of one generator step, n as unsigned.
SQInteger rnd_bound_thunk(HSQUIRRELVM vm);
// rnd_range(a, b): a + floor(r * (b - a) / 2^32), b excluded.
SQInteger rnd_range_thunk(HSQUIRRELVM vm);
} // namespace bindvelorn
