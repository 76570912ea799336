// printf-style formatting into a std::string for the module manager's
// messages, which are built from paths and script names of any length.
#pragma once

#include <string>

namespace sqmodules_detail
{
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
}
