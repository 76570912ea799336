// The post-exit command of just-update mode: only a program below the
// program's folder, named by a plain relative path (no ".", "..", empty or
// absolute parts), is accepted.
#pragma once

#include <string>

// Splits `execute` at its first blank into program and parameters. True when
// the program is accepted; `program` is then its full path.
bool accept_execute_command(const std::string &execute, const std::string &folder, std::string &program,
  std::string &parameters);
