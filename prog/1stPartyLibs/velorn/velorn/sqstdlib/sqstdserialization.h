// Writing one script value to a stream in a compact tagged byte format and
// reading it back: 0xEA, one encoded value, 0xFA. Each distinct string is
// written once and referred to by index later; instances go through their
// class's __getstate and come back through __setstate, with the classes
// named by a caller's table (name -> class).
#pragma once

#include "sqstdstream.h"

// 0, or a negative result with the error raised on the VM. Bytes written
// before a failure stay in the stream; a short write of the stream is a
// failure ("Serialization write failed").
SQRESULT sqstd_writeobject(HSQUIRRELVM v, SQStream *stream, const HSQOBJECT &value, const HSQOBJECT &classes);
// Pushes the decoded value and returns 0, or pushes null and raises the
// error (negative result). Bytes after the end marker are not read.
SQRESULT sqstd_readobject(HSQUIRRELVM v, SQStream *stream, const HSQOBJECT &classes);
