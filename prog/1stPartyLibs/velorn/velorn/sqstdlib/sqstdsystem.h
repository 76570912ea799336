// The script system library: environment variables, shell commands, and
// deleting and renaming files.
#pragma once

#include <velorn.h>

// Sets getenv, setenv, system, remove and rename into the table on top of
// the stack (left there). Returns 0.
SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);
