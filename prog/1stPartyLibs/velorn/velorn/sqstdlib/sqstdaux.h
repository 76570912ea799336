// Helpers every native library of the script standard library shares.
#pragma once

#include <velorn.h>

// Formats like printf and raises the text as the VM's error; returns the
// error result for the native function to return. The text is built in the
// shared state's scratch pad, so it is whole at any length.
SQRESULT sqstd_throwerrorf(HSQUIRRELVM v, const SQChar *fmt, ...) __attribute__((format(printf, 2, 3)));
