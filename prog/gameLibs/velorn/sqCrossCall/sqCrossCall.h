// Deep copies of script values from one VM's stack onto another's (or the
// same VM's), so that the destination holds a value built of its own objects.
#pragma once

#include <velorn.h>

class String;

// Containers nested deeper than this are refused: every level costs a native
// frame and a few stack slots of both VMs, and a container that holds itself
// would otherwise recurse until the native stack overflows.
constexpr int sq_cross_push_max_depth = 200;

// Pushes onto vm_to's stack a copy of the value at idx of vm_from's stack.
// Null, bools, integers, floats and strings (cut at the first zero byte) are
// copied as they are; tables, classes and instances arrive as new tables of
// their pairs, arrays as new arrays, blobs as new blobs of the same bytes.
// Flags (immutability), delegates, classes and sharing are not carried over.
//
// True when every part was copied. A part that cannot be (a function, a
// thread, user data, a container that holds itself, nesting past
// sq_cross_push_max_depth) becomes null in an array, leaves its pair out of a
// table, or is pushed as null itself, and the result is false. When err_msg
// is given it is emptied first and holds the last failure's message;
// without it each failure is an assertion.
//
// vm_from's stack is left as it was; vm_to's holds one more value, except
// when the calling thread may not use either VM or vm_to's stack cannot
// grow: then nothing is pushed. Call on the thread that runs both VMs.
bool sq_cross_push(HSQUIRRELVM vm_from, SQInteger idx, HSQUIRRELVM vm_to, String *err_msg);
