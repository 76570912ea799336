// A long path shortened for a menu or a dialog row: its first component,
// "...", and as many of its last components as fit `max_chars` characters
// (UTF-8 sequences count as one); a path that fits is left as it is.
#pragma once

#include <stddef.h>
#include <string>

std::string path_ellipsis(const std::string &path, size_t max_chars);
