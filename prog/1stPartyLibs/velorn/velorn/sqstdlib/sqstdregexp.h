// The script class "regexp" over the engine of sqstdrex.h.
#pragma once

#include <velorn.h>

// Creates the class "regexp" and sets it into the table on top of the stack
// (left there). Returns 0.
SQRESULT sqstd_register_regexplib(HSQUIRRELVM v);
