// The script math library: float functions, the shared state's random
// generator, type-keeping min/max/clamp and value hashing.
#pragma once

#include <velorn.h>

// Sets the functions and the constants RAND_MAX, PI, FLT_MAX and FLT_MIN
// into the table on top of the stack (left there) and reseeds the shared
// state's random generator. Returns 0.
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

// The hash and deep_hash natives, kept beside the value walk they share.
SQInteger sqstd_math_hash(HSQUIRRELVM v);
SQInteger sqstd_math_deep_hash(HSQUIRRELVM v);
