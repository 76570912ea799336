// The C library's character-type locale (LC_CTYPE). Names travel as UTF-8
// everywhere in this system, but a process starts in the "C" locale, whose
// code set is ASCII, and a session without LANG keeps it: the conversions
// that follow the locale (libtorrent's file names, iconv from "", mbstowcs)
// then fail on every name outside ASCII.
#pragma once

// Makes the character-type locale one whose code set is UTF-8: one that
// already is stays; otherwise "C.UTF-8" (ASCII case rules, as in "C", so
// that case-blind comparisons of switches and names stay the same), else
// the environment's own when that one is UTF-8. Only LC_CTYPE changes:
// number formatting (LC_NUMERIC) and the other categories are left alone.
// Returns the name of the LC_CTYPE locale in force, or null when no UTF-8
// one could be set (the old one then stays). Changing the locale races with
// every other thread's conversions: call it before other threads run (a
// program's entry, a library's creation); one that is already UTF-8 is not
// touched.
const char *use_utf8_character_locale();

// Whether the character-type locale in force has the UTF-8 code set.
bool character_locale_is_utf8();
