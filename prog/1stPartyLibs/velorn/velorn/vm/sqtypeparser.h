// Native function declaration strings such as
//   pure fastcall min(x: number, y: number, ...: number): number
// parsed into a function type record, printed back, and the text form of
// type masks. All of it reads the one type-name table (sqtypenames.h).
#pragma once

#include "sqtypemask.h"

#include "sqobject.h"
#include "sqstring.h"
#include "squtils.h"

struct SqFunctionType
{
  explicit SqFunctionType(SQAllocContext ctx) : argNames(ctx), argTypeMask(ctx), defaultValues(ctx) {}

  SQObjectPtr functionName;
  SQUnsignedInteger32 returnTypeMask = ~0u;
  SQUnsignedInteger32 objectTypeMask = ~0u;
  sqvector<SQObjectPtr> argNames;
  sqvector<SQUnsignedInteger32> argTypeMask;
  sqvector<SQObjectPtr> defaultValues; // source text of each default, or null
  SQInteger requiredArgs = 0;
  SQUnsignedInteger32 ellipsisArgTypeMask = ~0u;
  bool pure = false;
  bool nodiscard = false;
  bool fastcall = false;
};

// True on success. On failure errorString is the message and errorPos the
// 1-based position of the offending character; the record is then partly
// filled and must not be used.
bool sq_parse_function_type_string(SQSharedState *ss, const SQChar *text, SqFunctionType &res, SQInteger &errorPos,
  SQObjectPtr &errorString);

// The declaration text of a record (an equivalent declaration, not always
// the same characters); null when the record has no name.
SQObjectPtr sq_stringify_function_type(SQSharedState *ss, const SqFunctionType &ft);

