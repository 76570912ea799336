// What the system modules share: argument fetching for natives bound by
// signature (an exact argument count) instead of by declaration string — a
// value of the wrong type raises the same message the typed call thunks
// use — and the watch on a VM's closing.
#pragma once

#include <sqobject.h>
#include <velorn.h>

namespace bindvelorn
{
// Raises "Wrong argument type, expected '<expected>', got '<type of idx>'"
// and returns the error result.
SQRESULT throw_wrong_arg_type(HSQUIRRELVM v, SQInteger idx, const char *expected);

// The string at idx with its byte length; false with the error raised when
// the value is not a string.
bool get_string_arg(HSQUIRRELVM v, SQInteger idx, const char **s, SQInteger *len);

// An integer, or a float truncated; false with the error raised otherwise.
bool get_integer_arg(HSQUIRRELVM v, SQInteger idx, SQInteger *out);

// The instance user pointer of `this` (slot 1) for the class of the tag;
// false with "wrong type (<class> expected, got <type>)" raised otherwise.
// A null pointer (a subclass that never ran the base constructor) is
// reported as "<class> instance is not constructed".
bool get_this_instance(HSQUIRRELVM v, SQUserPointer tag, const char *class_name, void **out);

// Pushes a native closure with an exact argument count (this included) and
// sets it under `name` into the table or class below it.
void add_native_method(HSQUIRRELVM v, const char *name, SQFUNCTION f, SQInteger nparams, bool is_static = false);

// Calls `closing` with the VM's root VM once, as the VM closes (while its
// objects can still be released); `key` names the watch, so a second call
// with the same key and VM adds nothing.
void watch_vm_close(HSQUIRRELVM v, const char *key, void (*closing)(HSQUIRRELVM root));

// The object on top of the stack, popped.
SQObjectPtr pop_object(HSQUIRRELVM v);
} // namespace bindvelorn
