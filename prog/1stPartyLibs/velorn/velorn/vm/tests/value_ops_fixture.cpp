/*
 * Supplies the built-in type classes with test methods: class indices 4 to 6 get a "len" that
 * returns -1, which no real length can be, and the others get empty lists.
 */
#include "value_ops_fixture.h"

SQInteger test_len_method(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr(SQInteger(-1)));
  return 1;
}

const SQRegBuiltinMethod *const *test_type_methods()
{
  static const SQRegBuiltinMethod none[] = {{nullptr, nullptr, 0, nullptr, nullptr, 0, 0}};
  static const SQRegBuiltinMethod len[] = {{"len", test_len_method, 1, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0}};
  static const SQRegBuiltinMethod *const tables[SQ_BUILTIN_TYPE_CLASS_COUNT] = {none, none, none, none, len, len, len,
    none, none, none, none, none, none, none};
  return tables;
}
