// Debug output: the text of every log record also goes to a console handle.
// The Linux build has no debugger output channel; the handle is a file
// descriptor, -1 for none.
#pragma once

#include <stddef.h>
#include <stdint.h>

void debug_output_text(const char *text);
void debug_output_text(const char *text, size_t len);
// Returns once no write through the previous handle is under way, so that
// the caller may close it (a write blocked on a full pipe holds it up).
// Any thread; not from a write's own thread while it writes.
void debug_set_console_handle(intptr_t handle);
intptr_t debug_get_console_handle();
