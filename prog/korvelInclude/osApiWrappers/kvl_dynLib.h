// Dynamic libraries by UTF-8 name.
#pragma once

// Null on failure; os_dll_get_last_error_text then says why.
void *os_dll_load(const char *utf8_name);
// Null when the library has no such symbol.
void *os_dll_get_symbol(void *module, const char *name);
// The loader's text for the last failure, in a static buffer that the next
// call overwrites (not for concurrent use); empty when there was none.
const char *os_dll_get_last_error_text();
