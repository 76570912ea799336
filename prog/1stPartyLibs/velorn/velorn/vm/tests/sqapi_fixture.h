// A script thread for the API tests, with a rendering of its frame and a
// recorder of the assertion messages that the API's defect checks raise.
#pragma once

#include "shared_state_fixture.h"

#include <sqclass.h>
#include <velorn.h>

#include <stdio.h>
#include <string>
#include <vector>

// Records the message of each failed assertion instead of stopping.
struct AssertMessages
{
  static inline std::vector<std::string> messages;
  bool (*previous)(bool, const char *, int, const char *, const char *, const char *, const KorvelSafeArg *, int);

  AssertMessages() : previous(assert_failure_hook)
  {
    messages.clear();
    assert_failure_hook = [](bool, const char *, int, const char *, const char *expr, const char *fmt,
                            const KorvelSafeArg *, int) {
      messages.push_back(fmt ? fmt : expr);
      return false;
    };
  }
  ~AssertMessages() { assert_failure_hook = previous; }
};

// A value as the tests write it: 1, 2.5, true, null, 's', or the type name.
inline std::string render_value(const SQObject &o)
{
  char buf[64];
  switch (sq_type(o))
  {
  case OT_NULL: return "null";
  case OT_INTEGER: snprintf(buf, sizeof(buf), "%lld", (long long)_integer(o)); return buf;
  case OT_FLOAT: snprintf(buf, sizeof(buf), "%g", double(_float(o))); return buf;
  case OT_BOOL: return _integer(o) ? "true" : "false";
  case OT_STRING:
  {
    std::string s = "'";
    s += _stringval(o);
    s += '\'';
    return s;
  }
  default: return sq_objtypestr(sq_type(o));
  }
}

class ApiTest : public ScriptThreadTest
{
protected:
  void SetUp() override
  {
    if (vm->_stack.size() < 256)
      vm->_stack.resize(256);
  }

  // The frame's values from the base up, comma-separated.
  std::string frame()
  {
    std::string s;
    for (SQInteger i = vm->_stackbase; i < vm->_top; i++)
    {
      if (!s.empty())
        s += ',';
      s += render_value(vm->_stack[i]);
    }
    return s;
  }
  std::string last_error()
  {
    return sq_type(vm->_last_error) == OT_STRING ? _stringval(vm->_last_error) : render_value(vm->_last_error);
  }
  void push_ints(std::initializer_list<SQInteger> ints)
  {
    for (SQInteger i : ints)
      sq_pushinteger(vm, i);
  }
};
