// The command-line store and its switch lookup.
//
// A switch is an argument that begins with "-", "--" or "/" followed by a
// non-empty name; a "/" argument whose name holds a "/" before any ":" or "="
// is a path, not a switch. A switch matches a name when its first characters
// equal the name without regard to case and are followed by the end, ":" or
// "=". Written once at start-up, read-only afterwards.
#pragma once

// Stores the arguments the first time (later calls do nothing).
void set_cmdline_args(int argc, char **argv);
int get_cmdline_arg_count();
// Argument `i`, or null out of range.
const char *get_cmdline_arg(int i);
// True when a lookup matched argument `i`.
bool is_cmdline_arg_used(int i);

// Finds switch `name` from index `cursor` on (the program's entry starts at
// 1). The value is the text after ":" or "=" (possibly empty), else the next
// argument when it is not a switch, else "". No match: the cursor becomes the
// argument count and `def` is returned. A match moves the cursor past the
// switch (and past its separate value; two places when it has none).
const char *get_cmdline_option_value(const char *name, int &cursor, const char *def = nullptr);
// From index 1.
const char *get_cmdline_option_value(const char *name, const char *def = nullptr);
// True when the switch is given, with or without a value.
bool has_cmdline_switch(const char *name);
