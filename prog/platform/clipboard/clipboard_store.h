// The process's stand-in for the system clipboard: there is no desktop
// session, so the clipboard is one UTF-16 text inside this process, guarded
// by a lock. Tests put odd data in it directly.
#pragma once

#include <string>

// False while someone else holds the clipboard open.
bool clipboard_store_open();
void clipboard_store_close();
// Whether text is present, and the text itself (only while open).
bool clipboard_store_has_text();
const std::u16string &clipboard_store_text();
void clipboard_store_set(const std::u16string &text);
void clipboard_store_empty();
