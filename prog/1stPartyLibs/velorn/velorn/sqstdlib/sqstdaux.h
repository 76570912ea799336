// Helpers every native library of the script standard library shares: the
// registration of a library's table of native functions, the default error
// reporting of a VM and the call-stack report.
//
// The call-stack report lists the call frames innermost first (a native
// frame at level 0 is left out, having no line), then the local variables
// of the innermost ten frames, each by its type. It goes through the VM's
// error print function or into one string; both forms have the same text.
#pragma once

#include <velorn.h>

#include <stddef.h>

// A native function with its declaration string and doc string (null for
// none).
struct SQStdNativeDecl
{
  SQFUNCTION f;
  const SQChar *decl;
  const SQChar *doc = nullptr;
};

// Adds a native closure made from each declaration into the table or class
// on top of the stack; the stack is left as it was.
void sqstd_add_functions(HSQUIRRELVM v, const SQStdNativeDecl *fns, SQInteger n);

template <size_t N>
inline void sqstd_add_functions(HSQUIRRELVM v, const SQStdNativeDecl (&fns)[N])
{
  sqstd_add_functions(v, fns, SQInteger(N));
}

// Formats like printf and raises the text as the VM's error; returns the
// error result for the native function to return. The text is built in the
// shared state's scratch pad, so it is whole at any length.
SQRESULT sqstd_throwerrorf(HSQUIRRELVM v, const SQChar *fmt, ...) __attribute__((format(printf, 2, 3)));

// Installs sqstd_compilererror as the compiler error handler and a native
// closure of sqstd_printerror, called with (this, error, task trace or
// null), as the runtime error handler.
void sqstd_seterrorhandlers(HSQUIRRELVM v);

// Writes the call-stack report through the error print function; nothing
// without one.
void sqstd_printcallstack(HSQUIRRELVM v);

// Pushes the call-stack report as one string. Without memory for the first
// buffer it raises "Cannot allocate memory" and pushes nothing.
SQRESULT sqstd_formatcallstackstring(HSQUIRRELVM v);

// Pushes the trace that belongs to an error report and returns true: the
// call-stack report while a script frame is on the stack, else the task
// trace at `trace_idx` under "\nERROR TRACE\n". False, nothing pushed, when
// there is neither.
bool sqstd_formaterrortrace(HSQUIRRELVM v, SQInteger trace_idx);

// The runtime error handler: "AN ERROR HAS OCCURRED" with the error value,
// then the trace, through the error print function.
SQInteger sqstd_printerror(HSQUIRRELVM v);

// The compiler error handler: message, then "source:line:column", then the
// extra text when there is one.
void sqstd_compilererror(HSQUIRRELVM v, SQInteger severity, const SQChar *desc, const SQChar *source,
  SQInteger line, SQInteger column, const SQChar *extra);
