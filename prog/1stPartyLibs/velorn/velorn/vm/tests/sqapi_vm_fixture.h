// A VM family opened and closed through the script API.
#pragma once

#include "sqapi_fixture.h"

// Gives each test its own VM with a stack size of 1024, closes it afterwards, and renders the
// current frame or the last error as text to compare.
class OpenVmTest : public ::testing::Test
{
protected:
  HSQUIRRELVM v = sq_open(1024);
  ~OpenVmTest() override { sq_close(v); }

  std::string frame()
  {
    std::string s;
    for (SQInteger i = v->_stackbase; i < v->_top; i++)
    {
      if (!s.empty())
        s += ',';
      s += render_value(v->_stack[i]);
    }
    return s;
  }
  std::string last_error()
  {
    return sq_type(v->_last_error) == OT_STRING ? _stringval(v->_last_error) : render_value(v->_last_error);
  }
};
