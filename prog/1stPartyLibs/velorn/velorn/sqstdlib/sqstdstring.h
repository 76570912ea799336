// The script string library: printf-style formatting of script values,
// trimming, splitting, escaping and prefix tests, and the "regexp" class.
#pragma once

#include <velorn.h>

// Sets the class "regexp" (when the regular-expression class is linked in),
// then format, printf, strip, lstrip, rstrip, split_by_chars, escape,
// startswith and endswith into the table on top of the stack (left there).
// Returns 0.
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);

// Formats the stack values after the one at fmt_idx by the format string at
// fmt_idx: '%' [flags " #+-0"] [width, 2 digits] ['.' precision, 2 digits]
// one of "diouxXc" (integers), "eEfgG" (floats, always with a decimal
// point) or 's' (strings); "%%" is one '%'. On success *out is the text in
// the VM's scratch pad (valid until the pad's next user) and *out_len its
// length, zero bytes of the format included; on failure the error is raised
// and the result is negative.
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger fmt_idx, SQInteger *out_len, SQChar **out);
