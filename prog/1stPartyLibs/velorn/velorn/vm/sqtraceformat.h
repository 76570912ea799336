// Rendering an error trace (an array of frame tables, as the VM captures
// it) as the indented text that error reports print.
#pragma once

#include "sqobject.h"
#include "squtils.h"

namespace sqasync
{
// Appends the text of `trace` to `buf` (no terminator); true when it added
// anything. Nothing is added unless the trace is an array.
bool format_task_trace(HSQUIRRELVM vm, const SQObjectPtr &trace, sqvector<char> &buf);
} // namespace sqasync

// Prints "\nERROR TRACE\n" and the rendered trace through `print`, when
// there is a print function and the trace renders to some text.
void PrintErrorTrace(HSQUIRRELVM vm, const SQObjectPtr &trace, SQPRINTFUNCTION print);
