// The few VM calls the graph makes, with the stack left as found.
#pragma once

#include <velorn.h>

#include <string>

namespace sqfrp
{
inline bool failed(SQRESULT r) { return r < 0; }
inline bool succeeded(SQRESULT r) { return r >= 0; }

// Calls `f` with a null `this` and `arg` when given; errors are raised, so
// the VM's error handler reports them. False when the call failed.
bool call_closure(HSQUIRRELVM v, const HSQOBJECT &f, const HSQOBJECT *arg, SQRetainedObject *result);
// The VM's string conversion; false when it fails.
bool value_to_string(HSQUIRRELVM v, const HSQOBJECT &o, std::string &out);
// "NAME (SOURCE:LINE)" of a function; false when the VM cannot describe it.
bool describe_function(const HSQOBJECT &f, std::string &out);
} // namespace sqfrp
