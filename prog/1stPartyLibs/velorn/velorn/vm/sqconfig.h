// Scalar types and host callback signatures shared by the velorn VM, its
// compiler and the native code that talks to them.
//
// The VM is built for 64-bit targets only: integers are 64-bit, floats are
// 32-bit (stored as IEEE single precision, computed in double), and every
// size or pointer-holding field is 64 bits wide.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int64_t SQInteger;
typedef uint64_t SQUnsignedInteger;
typedef int32_t SQInt32;
typedef uint32_t SQUnsignedInteger32;
typedef uint16_t SQUnsignedInteger16;
typedef uint8_t SQUnsignedInteger8;
typedef uint64_t SQHash;
typedef float SQFloat;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQRESULT;
typedef char SQChar;
typedef void *SQUserPointer;
typedef uint64_t SQRawObjectVal;

#define SQTrue 1
#define SQFalse 0

#define SQ_OK 0
#define SQ_ERROR (-1)
#define SQ_SUSPEND_FLAG (-666)
#define SQ_TAILCALL_FLAG (-777)

class SQVM;
typedef SQVM *HSQUIRRELVM;
struct SQAllocContextT;
typedef SQAllocContextT *SQAllocContext;

// A native function: reads its arguments from the VM stack, returns 0 (null
// result), 1 (the top value is the result) or a negative error.
typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM);
// Called when a userdata, instance or class dies, with the root VM, the host
// pointer and the size of the host block (0 for instances and classes).
typedef SQInteger (*SQRELEASEHOOK)(HSQUIRRELVM vm, SQUserPointer p, SQInteger size);
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM vm, const SQChar *fmt, ...);
// Compiler diagnostics: severity 0 hint, 1 warning, 2 error.
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM vm, SQInteger severity, const SQChar *desc, const SQChar *source,
  SQInteger line, SQInteger column, const SQChar *extra_info);
// Told of an allocation of at least the huge-allocation threshold through a
// VM's allocation context, with the rounded size, on the allocating thread.
typedef void (*SQHugeAllocCallback)(SQUnsignedInteger size, SQUnsignedInteger32 threshold, HSQUIRRELVM vm);

// One compiler diagnostic as handed to the shared state's diagnostic callback.
struct SQCompilerMessage
{
  SQInt32 intId; // diagnostics table id, -1 for errors
  const SQChar *textId;
  SQInteger line;
  SQInteger column;
  SQInteger width;
  const SQChar *message;
  const SQChar *fileName;
  bool isError;
};
typedef void (*SQ_COMPILER_DIAG_CB)(HSQUIRRELVM vm, const SQCompilerMessage *msg);

// The position of the constant expression the compiler is evaluating.
struct SQConstEvalPos
{
  const SQChar *funcName;
  const SQChar *sourceName;
  SQInteger line;
};

class SQCollectable;
// Lets a class's native part mark the script values it keeps for an instance.
typedef void (*SQNATIVEMARKHOOK)(SQUserPointer p, SQCollectable **chain);
