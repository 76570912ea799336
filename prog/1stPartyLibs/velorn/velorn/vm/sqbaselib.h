// The base library: the global functions every script has without a
// require, the module `types`, and the method tables of the built-in type
// classes (the default delegates of every value type). Its registration,
// the module `types` and sq_deduplicate_object are in the API (velorn.h).
#pragma once

#include "sqstate.h"
#include "velorn.h"

// Run once for the first VM of a shared state: the base functions go into
// the root table and SQOBJ_FLAG_IMMUTABLE into the constant table.
void sqbaselib_register_constants(HSQUIRRELVM v);
// True once the first VM of the shared state has registered them.
bool sqbaselib_constants_registered(HSQUIRRELVM v);

// One method table per built-in type class, in _type_classes order.
const SQRegBuiltinMethod *const *sqbaselib_type_methods();

extern const SQRegBuiltinMethod sqbaselib_table_methods[];
extern const SQRegBuiltinMethod sqbaselib_array_methods[];
extern const SQRegBuiltinMethod sqbaselib_string_methods[];
extern const SQRegBuiltinMethod sqbaselib_null_methods[];
extern const SQRegBuiltinMethod sqbaselib_integer_methods[];
extern const SQRegBuiltinMethod sqbaselib_float_methods[];
extern const SQRegBuiltinMethod sqbaselib_bool_methods[];
extern const SQRegBuiltinMethod sqbaselib_function_methods[];
extern const SQRegBuiltinMethod sqbaselib_generator_methods[];
extern const SQRegBuiltinMethod sqbaselib_thread_methods[];
extern const SQRegBuiltinMethod sqbaselib_class_methods[];
extern const SQRegBuiltinMethod sqbaselib_instance_methods[];
extern const SQRegBuiltinMethod sqbaselib_weakref_methods[];
extern const SQRegBuiltinMethod sqbaselib_userdata_methods[];
