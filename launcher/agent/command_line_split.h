// A parameter text split into arguments by the rules programs of the
// target's system apply to their command line: blanks and tabs separate
// outside double quotes; 2n backslashes before a quote are n backslashes
// and the quote opens or closes a quoted part; 2n+1 backslashes before a
// quote are n backslashes and a literal quote; backslashes before anything
// else stay as they are; a third quote in a row is a literal quote; "" is
// an empty argument.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> split_command_line(const std::string &params);
