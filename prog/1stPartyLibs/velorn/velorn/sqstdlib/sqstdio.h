// Registration of the stream, blob and file script libraries and the blob
// API through which native modules hand bytes to scripts and back.
#pragma once

#include <velorn.h>

#include <stdio.h>

// Each fills the table on top of the stack and leaves the stack as it was;
// 0, or a negative value on failure.
//
// The "stream" base class, set into the table; the registry keeps it as
// "std_stream". Does nothing when the registry holds it already.
SQRESULT sqstd_init_streamclass(HSQUIRRELVM v);
// The "blob" class and the bit-reinterpretation and byte-swap globals.
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);
// The "file" class and the shared (never closed here) stdout, stdin and
// stderr.
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);

// Pushes a new blob of `size` zero bytes and returns its buffer for the
// caller to fill; null with the stack as it was when the blob class is not
// registered or the blob cannot be made. The buffer moves on a resize or a
// write past the end.
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
// 0 and the buffer of the blob instance at idx, or a negative value.
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer *ptr);
// The content size of the blob instance at idx, or a negative value.
SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);

// Pushes a "file" instance over the handle, closing it with the instance
// when `own` is set; a negative value with the stack as it was when the
// file class is not registered or the call fails.
SQRESULT sqstd_createfile_instance(HSQUIRRELVM v, FILE *handle, SQBool own);
