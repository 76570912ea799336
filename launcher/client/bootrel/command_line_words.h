// A post-install task's argument text split into its argument vector by the
// rules the tasks were written for (those of Windows' CommandLineToArgvW):
// blanks and tabs separate; double quotes group; 2n backslashes before a
// quote give n backslashes and the quote groups, 2n+1 give n and a literal
// quote; other backslashes are literal; inside quotes "" is one literal
// quote. Pure; any thread.
#pragma once

#include <string>
#include <vector>

namespace bootrel
{
std::vector<std::string> split_command_line(const std::string &text);
} // namespace bootrel
