// How the system module's functions answer with a text: the string pushed
// whole, embedded zero bytes included, as the function's one result.
#pragma once

#include <velorn.h>

#include <string>

inline SQInteger push_script_text(HSQUIRRELVM vm, const std::string &text)
{
  sq_pushstring(vm, text.c_str(), SQInteger(text.size()));
  return 1;
}
