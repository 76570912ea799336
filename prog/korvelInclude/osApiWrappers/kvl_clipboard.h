// UTF-8 access to the clipboard's Unicode text. Failures are the result
// only; nothing is logged. Any thread (the clipboard is opened and closed
// within each call).
#pragma once

// Copies the text into `buf` as UTF-8, cut to `size` - 1 bytes at a
// character boundary; no text gives the empty text and true. False for a
// null buffer, a size below 1 or a clipboard that cannot be opened.
bool clipboard_get_text_utf8(char *buf, int size);
// Replaces the clipboard's content; false for an empty text.
bool clipboard_set_text_utf8(const char *text);
