// The process starting of "launcher.system": executeProcess, shellExecute,
// shellExecuteAdministrator and executeProcessAndWaitAsync. Programs start
// with an argument vector split from the parameter text, never through a
// shell; documents and addresses go to the desktop's opener. There is no
// elevation here: the administrator forms start as the current user. The
// show command is checked as an integer; the started program's windows
// open as it decides.
#pragma once

#include <velorn.h>

// Adds the natives to the table on top of the stack.
void add_process_functions(HSQUIRRELVM v);
