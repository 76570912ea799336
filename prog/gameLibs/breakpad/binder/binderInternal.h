// Pieces of the binder that tests check on their own.
#pragma once

#include <util/kvl_string.h>

#include <vector>

namespace breakpad
{
namespace internal
{
// The text after the last "/" or "\" before the first ",": a source path
// with a line suffix becomes "file.cpp,120".
String assertion_file_text(const char *description);
// Replaces the values of secret switches by "***", in place.
void redact_secrets(std::vector<String> &args);
// The argument vector the report program would get for a dump now (the
// static part and the crash-time tail), and the dump path it names.
std::vector<String> report_arguments(bool hang);
String next_dump_path();
} // namespace internal
} // namespace breakpad
