// The path functions of "launcher.system": makeFullPath, isFullPath and
// getGameDir. Paths are the online library's OvPath texts ('/' separates).
#pragma once

#include <velorn.h>

#include <string>

// `relative` appended to `base` with "." and ".." resolved (without asking
// the file system); empty when both are empty.
std::string make_full_path(const std::string &base, const std::string &relative);

// Adds the natives to the table on top of the stack.
void add_path_functions(HSQUIRRELVM v);
