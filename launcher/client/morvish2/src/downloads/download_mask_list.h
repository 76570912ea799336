// The file masks a script hands to the purification: one mask string, or an
// array of mask strings, or (where the caller allows it) null for none.
#pragma once

#include <velorn.h>

#include <vector>

// The masks of the value at `idx`, pointing into the script's strings, which
// stay alive while the calling native runs. False after a debug line: "File
// mask must be string" for an array element of another kind, "Ignore mask
// must be array or string" (followed by " or null" when null is allowed) for
// any other value.
bool mask_list_from_script(HSQUIRRELVM v, SQInteger idx, bool null_allowed, std::vector<const char *> &masks);
