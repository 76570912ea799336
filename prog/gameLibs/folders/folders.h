// Folders of the running program.
#pragma once

#include <util/kvl_string.h>

namespace folders
{
// The running program's folder with a trailing "/"; empty when the program's
// path cannot be read.
String get_exe_dir();

namespace internal
{
// Cuts a path after its last "/" (backslashes count as "/" and become it).
// A path without one fails a check and becomes "./".
void truncate_exe_dir(String &path);
} // namespace internal
} // namespace folders
