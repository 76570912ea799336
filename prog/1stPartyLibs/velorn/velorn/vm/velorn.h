// The velorn script API: the functions through which native code creates
// VMs and moves values in and out of them.
//
// Every function works on one VM and its value stack. Stack indices count
// from the frame base when positive (1 is the first value of the frame, the
// receiver of a native function) and from the top when negative (-1 is the
// topmost value); 0 is not a valid index, and indices are not range-checked.
// Results are 64-bit codes: 0 success, -1 failure with the message in the
// VM's last error (unless a function says it fails silently); -666 and -777
// are the suspend and tail-call requests a native function passes back.
// Handles read from the stack hold no reference: keep one with sq_addref.
//
// Only the thread that runs the VM may call these functions; none checks
// the calling thread itself (native code asks sq_canaccessfromthisthread).
#pragma once

#include "sqconfig.h"

// Script values.
//
// A value is 16 bytes: a type word, a flags byte and a 64-bit payload that
// holds a number or points at a VM object. Native code keeps values as
// HSQOBJECT handles, copies them freely and reads them through the
// functions of this header; the fields and the objects behind them are the
// VM's.

// The type word's kind bits, one per type.
#define SQOBJECT_REF_COUNTED 0x08000000
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_TYPE_BITS 0x00FFFFFF

#define _RT_NULL 0x00000001
#define _RT_INTEGER 0x00000002
#define _RT_FLOAT 0x00000004
#define _RT_BOOL 0x00000008
#define _RT_STRING 0x00000010
#define _RT_TABLE 0x00000020
#define _RT_ARRAY 0x00000040
#define _RT_USERDATA 0x00000080
#define _RT_CLOSURE 0x00000100
#define _RT_NATIVECLOSURE 0x00000200
#define _RT_GENERATOR 0x00000400
#define _RT_USERPOINTER 0x00000800
#define _RT_THREAD 0x00001000
#define _RT_FUNCPROTO 0x00002000
#define _RT_CLASS 0x00004000
#define _RT_INSTANCE 0x00008000
#define _RT_WEAKREF 0x00010000
#define _RT_OUTER 0x00020000

enum SQObjectType : SQUnsignedInteger32
{
  OT_NULL = 0,
  OT_INTEGER = _RT_INTEGER | SQOBJECT_NUMERIC,
  OT_FLOAT = _RT_FLOAT | SQOBJECT_NUMERIC,
  OT_BOOL = _RT_BOOL,
  OT_STRING = _RT_STRING | SQOBJECT_REF_COUNTED,
  OT_TABLE = _RT_TABLE | SQOBJECT_REF_COUNTED,
  OT_ARRAY = _RT_ARRAY | SQOBJECT_REF_COUNTED,
  OT_USERDATA = _RT_USERDATA | SQOBJECT_REF_COUNTED,
  OT_CLOSURE = _RT_CLOSURE | SQOBJECT_REF_COUNTED,
  OT_NATIVECLOSURE = _RT_NATIVECLOSURE | SQOBJECT_REF_COUNTED,
  OT_GENERATOR = _RT_GENERATOR | SQOBJECT_REF_COUNTED,
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = _RT_THREAD | SQOBJECT_REF_COUNTED,
  OT_FUNCPROTO = _RT_FUNCPROTO | SQOBJECT_REF_COUNTED,
  OT_CLASS = _RT_CLASS | SQOBJECT_REF_COUNTED,
  OT_INSTANCE = _RT_INSTANCE | SQOBJECT_REF_COUNTED,
  OT_WEAKREF = _RT_WEAKREF | SQOBJECT_REF_COUNTED,
  OT_OUTER = _RT_OUTER | SQOBJECT_REF_COUNTED,
};

// The flags bit of a handle that refuses modification (sq_freeze).
#define SQOBJ_FLAG_IMMUTABLE 0x01

class SQRefCounted;
class SQCollectable;
class SQWeakRef;
class SQString;
class SQTable;
class SQArray;
class SQUserData;
class SQClosure;
class SQNativeClosure;
class SQGenerator;
class SQFunctionProto;
class SQClass;
class SQInstance;
class SQOuter;
class SQSharedState;

union SQObjectValue
{
  SQTable *pTable;
  SQArray *pArray;
  SQClosure *pClosure;
  SQOuter *pOuter;
  SQGenerator *pGenerator;
  SQNativeClosure *pNativeClosure;
  SQString *pString;
  SQUserData *pUserData;
  SQInteger nInteger;
  SQFloat fFloat;
  SQUserPointer pUserPointer; // takes the whole payload on 64-bit targets
  SQFunctionProto *pFunctionProto;
  SQRefCounted *pRefCounted;
  SQVM *pThread;
  SQClass *pClass;
  SQInstance *pInstance;
  SQWeakRef *pWeakRef;
  SQRawObjectVal raw;
};

struct SQObject
{
  SQObjectType _type;
  SQUnsignedInteger8 _flags;
  SQObjectValue _unVal;
};
static_assert(sizeof(SQObject) == 16, "a script value is 16 bytes");

typedef SQObject HSQOBJECT;

// Handle helpers, inline: the binding templates read handles in their hot
// paths.

#define sq_type(o) ((o)._type)
// Values of these types hold a counted object: sq_addref and sq_release
// apply to them, to no others.
inline bool sq_isrefcounted(SQUnsignedInteger32 type) { return (type & SQOBJECT_REF_COUNTED) != 0; }
// Integers and floats.
inline bool sq_isnumeric(SQUnsignedInteger32 type) { return (type & SQOBJECT_NUMERIC) != 0; }
// The payload as the handle's type holds it: the number of an integer (a
// bool's is 1 or 0), the number of a float, the address of an object (its
// identity, for messages). Nothing is converted: the sq_objto* functions
// convert.
inline SQInteger sq_rawinteger(const HSQOBJECT &o) { return o._unVal.nInteger; }
inline SQFloat sq_rawfloat(const HSQOBJECT &o) { return o._unVal.fFloat; }
inline const void *sq_rawaddress(const HSQOBJECT &o) { return o._unVal.pUserPointer; }
// Handles of plain values; they hold no reference.
inline HSQOBJECT sq_nullhandle()
{
  HSQOBJECT o;
  o._type = OT_NULL;
  o._flags = 0;
  o._unVal.raw = 0;
  return o;
}
inline HSQOBJECT sq_integerhandle(SQInteger n)
{
  HSQOBJECT o = sq_nullhandle();
  o._type = OT_INTEGER;
  o._unVal.nInteger = n;
  return o;
}
// The same value: same type word and payload (flags ignored), identity for
// objects; unlike sq_obj_is_equal, an integer and a float never match.
inline bool sq_issame(const HSQOBJECT &a, const HSQOBJECT &b)
{
  return a._type == b._type && a._unVal.raw == b._unVal.raw;
}

// Host hooks.

// The debug hook: event ('c' call, 'r' return, 'l' line, 'e' error,
// 'x' VM finalized), source, line and function name.
typedef void (*SQDEBUGHOOK)(HSQUIRRELVM v, SQInteger event, const SQChar *sourcename, SQInteger line,
  const SQChar *funcname);
typedef void (*SQWATCHDOGHOOK)(HSQUIRRELVM v, int kick);

// VM lifecycle and memory.

enum
{
  SQ_VMSTATE_IDLE = 0,
  SQ_VMSTATE_RUNNING = 1,
  SQ_VMSTATE_SUSPENDED = 2,
};

// A new shared state with its root VM (stack of the size plus 512 slots),
// or null.
HSQUIRRELVM sq_open(SQInteger initialstacksize);
// A VM on the friend's shared state that shares its root table, error
// handler and hooks; pushed onto the friend's stack. Null, nothing pushed,
// on failure.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize);
// Ends the whole VM family of v: its async runtime, the root VM and the
// shared state.
void sq_close(HSQUIRRELVM v);
SQInteger sq_getvmstate(HSQUIRRELVM v);
// False only inside a native call on another thread than the one that
// entered the VM, when the host gave the VM a thread-id getter.
SQBool sq_canaccessfromthisthread(HSQUIRRELVM v);
// The host's own pointer for this VM (null until set); the VM's release
// hook receives it. Each thread VM has its own.
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
SQAllocContext sq_getallocctx(HSQUIRRELVM v);
void *sq_malloc(SQAllocContext ctx, SQUnsignedInteger size);
// Blocks are freed and resized with the size they have and through the
// context that gave them: a context keeps small blocks in a pool of its own.
void *sq_realloc(SQAllocContext ctx, void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize);
void sq_free(SQAllocContext ctx, void *p, SQUnsignedInteger size);
// One buffer shared by the whole family: the next user overwrites it.
SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize);
// The number of objects freed.
SQInteger sq_collectgarbage(HSQUIRRELVM v);
// Pushes an array of the objects only cycles keep alive, or null.
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v);
// The random generator of the math library: one 32-bit state per VM
// family, so every thread of the family draws from the same sequence.
SQInt32 sq_getrandomstate(HSQUIRRELVM v);
void sq_setrandomstate(HSQUIRRELVM v, SQInt32 state);
// A seed that differs from call to call (a clock reading mixed with a
// process-wide counter); never 0. Any thread may call it.
SQUnsignedInteger32 sq_newrandomseed();
// The base library: registers the base functions into the table on top of
// the stack; the stack is left as it was. Always succeeds: a function that
// cannot be registered is skipped.
SQRESULT sq_registerbaselib(HSQUIRRELVM v);
// The module "types": fills the table on top of the stack with classof and
// the built-in type classes (Integer, Table, ...); the stack is left as it
// was.
SQRESULT sq_registertypeslib(HSQUIRRELVM v);

// Stack manipulation.

SQInteger sq_gettop(HSQUIRRELVM v);
// Pops down to, or pushes nulls up to, `newtop` values in the frame.
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
// Popping more values than the frame holds is a defect of the caller: a
// failed assertion, then only the frame's values go.
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
void sq_push(HSQUIRRELVM v, SQInteger idx);
// Pushes onto `dest` a copy of the value at idx of `src`.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx);
// Pushes never grow the stack: reserve room for more values than the frame
// was given first. A stack never grows past SQ_STACK_SIZE_LIMIT slots: a
// reservation beyond fails with "stack overflow, cannot resize stack" (the
// error handler runs with a little more room, so it hears of an overflow).
#define SQ_STACK_SIZE_LIMIT 100000
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize);
// Copies the value without taking a reference; always 0.
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT *po);

// Pushing values.

void sq_pushnull(HSQUIRRELVM v);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
// len -1: up to the terminating zero. A null text with a non-zero length
// pushes null.
void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj);
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
// The registry table's handle, without a reference.
void sq_getregistrytable(HSQUIRRELVM v, HSQOBJECT *out);

// Reading values from the stack. The number and bool getters fail silently
// (-1, last error unchanged); the others raise the typed-fetch error.

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b);
// Integers as they are, floats truncated toward zero, bools 1 or 0.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f);
// The characters stay valid while the string value lives.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c);
SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar **c, SQInteger *size);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p);
// typetag may be null.
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag);
// Length, used slots, elements, stored userdata size or a class's inline
// userdata size; -1 with "unexpected type %s" for other types.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
// 1 unless the value is null, false, 0 or 0.0.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b);
// Pushes the value's string conversion (_tostring where defined).
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx);
// Pushes the value's type name (_typeof for instances).
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx);
// *res is -1, 0 or 1 (_cmp where defined); false when not comparable.
SQBool sq_cmp(HSQUIRRELVM v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res);
// True when both have the same type and payload; with depth > 0 arrays and
// tables of at most 1024 entries compare entry by entry at depth - 1. An
// integer and a float compare as floats.
SQBool sq_equal_deep(const HSQOBJECT *a, const HSQOBJECT *b, SQInteger depth);

// String functions of the base library that the string library offers
// too. The values at the indices must be strings; each pushes its result
// or fails, and returns what a native function returns (1 or -1).

// A copy without the leading (left) and trailing (right) whitespace, the
// bytes 9 to 13 and 32; the scan from the left stops at a zero byte.
SQInteger sq_string_strip(HSQUIRRELVM v, SQInteger idx, SQBool left, SQBool right);
// Whether the string at idx begins (prefix) or ends with the one at affix_idx.
SQInteger sq_string_affix(HSQUIRRELVM v, SQInteger idx, SQInteger affix_idx, SQBool prefix);
// An array of the pieces between any of the separator bytes, up to the
// first zero byte; "empty separators string" when there are none.
SQInteger sq_string_split_by_chars(HSQUIRRELVM v, SQInteger idx, SQInteger separators_idx, SQBool skip_empty);
// The text with quotes, backslashes and unprintable bytes escaped as in a
// script literal; the string itself when nothing needs escaping.
SQInteger sq_string_escape(HSQUIRRELVM v, SQInteger idx);

// The VM's stable hash of the bytes: unseeded, so the same in every run and
// process, unlike the string table's own (keyed per shared state, against
// crafted collisions). For hashes that scripts see.
SQHash sq_stablehash(const SQChar *s, SQInteger len);

// Value handles outside the stack.

// A strong reference through the shared state's reference table; the
// handle must be of a reference-counted type.
void sq_addref(HSQUIRRELVM v, HSQOBJECT *po);
// True when that was the table's last reference to the value.
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT *po);
// Identity for reference types; an integer and a float compare as numbers.
SQBool sq_obj_is_equal(HSQUIRRELVM v, const HSQOBJECT *a, const HSQOBJECT *b);
SQBool sq_obj_is_true(const HSQOBJECT *o);
SQBool sq_objtobool(const HSQOBJECT *o);
SQInteger sq_objtointeger(const HSQOBJECT *o);
SQFloat sq_objtofloat(const HSQOBJECT *o);
// Null for values that are not strings.
const SQChar *sq_objtostring(const HSQOBJECT *o);
// Never null: "<unknown>" for codes without a name.
const SQChar *sq_objtypestr(SQObjectType type);
// A short description for error reports, cut to the buffer and terminated:
// "null", "bool true", "integer 5", "float 2.5", and "<TYPE>" for other
// values.
void sq_describevalue(const HSQOBJECT *o, SQChar *buf, SQInteger size);
// As sq_getsize; -1 silently for other types.
SQInteger sq_obj_getsize(const HSQOBJECT *o);
SQRESULT sq_obj_getuserdata(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer *typetag);
// Writes the user pointer, then checks a non-zero type tag against the
// instance's class and its bases; -1 silently on a mismatch or a non-instance.
SQRESULT sq_obj_getinstanceup(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer typetag);
// Reads key from self without raising (raw when `raw` is 1); the value is
// also pushed, so that the stack keeps it alive. -1 without a message.
SQRESULT sq_obj_get(HSQUIRRELVM v, const HSQOBJECT *self, const HSQOBJECT *key, HSQOBJECT *out, SQBool raw);
// Creates or replaces a slot of a table, class or instance.
SQRESULT sq_obj_newslot(HSQUIRRELVM v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val,
  SQBool bstatic);
// Numbers and bools of array elements [start, start + count) as floats
// (other values 0.0); -1 for a non-array, a null buffer or a range past the end.
SQRESULT sq_ext_getarrayfloats(const HSQOBJECT *o, SQInteger start, SQInteger count, float *dest);

struct SQFunctionInfo
{
  SQUserPointer funcid; // the prototype, or the native function
  const SQChar *name;
  const SQChar *source;
  SQInteger line;      // the line its line records start from; -1 for native functions
  SQInteger lastline;  // 0; -1 for native functions
  SQInteger firstline; // the line of the first instruction (0 without line records); -1 for native functions
};
// -1 for values that are not closures or native closures, or a null record.
SQRESULT sq_ext_getfuncinfo(const HSQOBJECT *o, SQFunctionInfo *fi);

// Function contents and frozen copies: what native code reads to find the
// values a script function reaches without running it (the observables a
// derived value depends on), and how it keeps a value frozen without the
// stack trip of sq_freeze.

// A script function's constants and nested functions, read in place.
struct SQFunctionContents
{
  SQUserPointer funcid;       // the prototype, as SQFunctionInfo names it
  const HSQOBJECT *constants; // the values its code loads as constants
  SQInteger nconstants;
  const HSQOBJECT *functions; // the prototypes (OT_FUNCPROTO) of the functions declared in it
  SQInteger nfunctions;
};
// For a closure or a function prototype, so that the nested functions can
// be read in turn. The arrays hold no references and stay as they are while
// the prototype lives. -1 (fc untouched) for other values, native closures
// included, or a null record.
SQRESULT sq_ext_getfunccontents(const HSQOBJECT *o, SQFunctionContents *fc);
// The handle, frozen (refusing modification, as the reference sq_freeze
// pushes) or thawed; neither the object nor its other references change.
inline HSQOBJECT sq_frozencopy(const HSQOBJECT &o, SQBool frozen)
{
  HSQOBJECT copy = o;
  copy._flags = frozen ? (copy._flags | SQOBJ_FLAG_IMMUTABLE) : (copy._flags & ~SQOBJ_FLAG_IMMUTABLE);
  return copy;
}

// Creating objects.

SQRESULT sq_newtable(HSQUIRRELVM v);
SQRESULT sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity);
SQRESULT sq_newarray(HSQUIRRELVM v, SQInteger size);
// Pushes the userdata and returns its 8-byte-aligned data block; the stored
// size is `size` plus 8.
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size);
// With hasbase the top value is the base class; it is popped whether or not
// the class could be made.
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);
// An instance without a constructor call; this locks the class.
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);

// Slots. Key and value are the two topmost values (the key alone for
// reads); the object is at idx.

// Needs 3 values; tables and classes only. Pops key and value on success.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
// Classes only; pops key and value whether or not it succeeded.
SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
// With delegation, _set and the immutability and class checks.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);
// The value replaces the key; on failure the key is popped (-1, no message
// unless a metamethod failed).
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx);
// Advances the iterator on top (null to start) over the object at idx and
// pushes key and value; -1, nothing pushed, at the end.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx);
// As sq_next, as a foreach loop steps (an instance's _nexti included), and
// telling the end from a failure: 1 with key and value pushed, 0 at the
// end, -1 with the VM's last error (a generator, a failing _nexti); nothing
// is pushed unless it returns 1.
SQInteger sq_iterate(HSQUIRRELVM v, SQInteger idx);

// Sets key (-2) to value (-1) in the object at idx; see the source for
// which failures leave key and value on the stack.
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
// Removes the key on top from the table at idx; with pushval the key's
// place takes the removed value (null when absent).
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx, SQBool shrink);

// Arrays.

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx);

// Bulk moves between the stack and containers, for native readers and
// writers of whole documents (JSON): one call per run of values. On a
// failure (-1 with the message) nothing is popped or changed.

// Pops the 2 * npairs topmost values, a key and its value in turn from the
// deepest up, and pushes a table sized for them; as sq_rawset of each pair
// in that order, so a later pair replaces an earlier one of the same key.
SQRESULT sq_newtablefromstack(HSQUIRRELVM v, SQInteger npairs);
// The same into the table at idx, which lies below the pairs ("the
// container is among the values moved into it" otherwise).
SQRESULT sq_rawsetfromstack(HSQUIRRELVM v, SQInteger idx, SQInteger npairs);
// Pops the n topmost values and pushes an array of them, the deepest first.
SQRESULT sq_newarrayfromstack(HSQUIRRELVM v, SQInteger n);
// Pops the n topmost values onto the end of the array at idx, which lies
// below them.
SQRESULT sq_arrayappendfromstack(HSQUIRRELVM v, SQInteger idx, SQInteger n);
// A hint, with no effect on any value: fetches from memory what making a
// string of this text will read first (len -1: up to the terminating
// zero), so that a reader that makes it after other work waits less.
void sq_prefetchstring(HSQUIRRELVM v, const SQChar *s, SQInteger len);
// A text (len -1: up to the terminating zero) and the stack index of the
// slot its string goes into.
struct SQStackString
{
  const SQChar *text;
  SQInteger len;
  SQInteger idx;
};
// Sets each slot to its string, in order, releasing what the slot held: a
// reader that pushed placeholders and prefetched the texts makes the
// strings of a whole run at once.
void sq_setstackstrings(HSQUIRRELVM v, const SQStackString *strings, SQInteger n);
// Writes up to `size` entries of the table into out in iteration order, a
// key and its value in turn (2 * size handles; a weak reference value as
// its target, as sq_next gives it), each holding a reference of its own
// (sq_unretainmany drops them); returns the number of entries written, -1
// for a value that is not a table or a negative size.
SQInteger sq_obj_gettableentries(const HSQOBJECT *t, HSQOBJECT *out, SQInteger size);
// Writes the array's elements [start, start + count) that exist into out,
// each holding a reference of its own; returns the number written (0 from
// the end on), -1 for a value that is not an array or a negative start or
// count.
SQInteger sq_obj_getarrayitems(const HSQOBJECT *a, SQInteger start, SQInteger count, HSQOBJECT *out);
// Drops the references of the n handles as sq_unretain does, but leaves
// the handles as they were: their holder forgets them all at once (a
// release must not reach them).
void sq_unretainmany(HSQOBJECT *o, SQInteger n);
// The characters and length of a string; -1 silently for other values.
SQRESULT sq_obj_getstringandsize(const HSQOBJECT *o, const SQChar **c, SQInteger *size);

// Classes and instances.

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);
// Writes the user pointer, then checks a non-zero type tag against the
// instance's class and its bases ("invalid type tag").
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
// -1 silently for values without a type tag.
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag);
SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag);
// The type tag of a class or of an instance's class, or else of the
// nearest base class that has one; null for other values and for classes
// without a tagged base.
SQUserPointer sq_obj_getnearesttypetag(const HSQOBJECT *o);
// Userdata, instances and classes; other values are ignored.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
// Declares a field of `fieldtype` (SQNativeFieldType) at `offset` of the
// inline userdata of the class's instances; the whole field must lie
// inside the userdata size.
SQRESULT sq_registernativefield(HSQUIRRELVM v, SQInteger idx, const SQChar *name, SQInteger offset,
  SQInteger fieldtype);

// Weak and frozen references.

// Values that are not reference counted are pushed as they are.
void sq_weakref(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);
// Pushes a copy of the reference that refuses modification; the object and
// its other references stay writable.
SQRESULT sq_freeze(HSQUIRRELVM v, SQInteger idx);
// Freezes every table and array reached from the value at idx, sharing
// small identical flat ones; pushes nothing.
SQRESULT sq_deduplicate_object(HSQUIRRELVM v, SQInteger idx);

// Calls, suspension and resumption.

// Calls the value below the `params` topmost values with them as arguments
// (the first is the receiver). The arguments are popped (unless the VM got
// suspended), the callable stays; with retval the result is pushed.
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
// From a native function: replaces its frame by a call of the closure
// below the `params` topmost values; the native returns the result (-777).
SQRESULT sq_tailcall(HSQUIRRELVM v, SQInteger params);
// From a native function called by script: the native returns the result
// (-666) to suspend the VM.
SQRESULT sq_suspendvm(HSQUIRRELVM v);
// Resumes a suspended VM; with wakeupret the top value becomes the value of
// the suspending call.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror);

// Errors and hooks.

// Both return -1, for a native function to return at once.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err);
SQRESULT sq_throwobject(HSQUIRRELVM v);
// The wrong-argument error of a native function: parameter nparam (0 is
// the receiver) of funcname holds a value of `type` where `typemask` (the
// _RT_ bits of the types accepted) was expected. Returns -1.
SQRESULT sq_throwparamtypeerror(HSQUIRRELVM v, SQInteger nparam, SQInteger typemask, SQObjectType type,
  const SQChar *funcname);
// The error trace at idx (an array of frame tables, as the VM captures it
// when an async task fails) as error reports print it: one indented line
// per frame and per local, pushed as a string. -1, nothing pushed and no
// message, when the value is not an array or renders to no text.
SQRESULT sq_formattrace(HSQUIRRELVM v, SQInteger idx);
// Pushes the last error the VM raised or was thrown (null when none).
void sq_getlasterror(HSQUIRRELVM v);
// Forgets the last error: sq_getlasterror pushes null until the next one.
void sq_reseterror(HSQUIRRELVM v);
// The top value, when null, a closure or a native closure, becomes the
// handler (popped); other values change nothing.
void sq_seterrorhandler(HSQUIRRELVM v);
void sq_setdebughook(HSQUIRRELVM v);
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook);
// Null when none is set (or a script hook is).
SQDEBUGHOOK sq_getnativedebughook(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);
SQCOMPILERERROR sq_getcompilererrorhandler(HSQUIRRELVM v);
// Pushes the closure of the frame below the current one.
SQRESULT sq_getcallee(HSQUIRRELVM v);
// Pushes a variable of the frame `level` frames below the current one and
// returns its name: outer variables first, then the locals live at the
// frame's instruction. Null, nothing pushed, when there is none.
const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx);
// A call frame as the API reports it. The texts belong to the frame's
// function (or are constants) and stay valid while the function lives.
struct SQStackInfos
{
  const SQChar *funcname;
  const SQChar *source;
  SQInteger line;
};
// The frame `level` steps below the current one (0: the current frame),
// with the line of its stored instruction pointer; -1 (si untouched) when
// there is no such frame.
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si);
// The callable of the frame `level` steps below the current one (0: the
// current frame), a closure or a native closure, without a reference; -1
// (out untouched) when there is no such frame. Profilers name a frame's
// function by it from inside a debug hook.
SQRESULT sq_getframeclosure(HSQUIRRELVM v, SQInteger level, HSQOBJECT *out);

// Both return what they replace; the hook is called on the VM's thread.
SQWATCHDOGHOOK sq_set_watchdog_hook(HSQUIRRELVM v, SQWATCHDOGHOOK hook);
SQInt32 sq_set_watchdog_timeout_msec(HSQUIRRELVM v, SQInt32 timeout);
void sq_kick_watchdog(HSQUIRRELVM v);
// The compilation option set of v's family (0 at start), read by every
// later compilation; sq_checkcompilationoption is true when any bit of
// `option` is in it.
void sq_setcompilationoptions(HSQUIRRELVM v, SQUnsignedInteger options);
SQBool sq_checkcompilationoption(HSQUIRRELVM v, SQUnsignedInteger option);

// Debugging: frame records as tables, function signatures, doc strings,
// the constant under evaluation, type-mask texts and the watchdog hook's
// clock. For debuggers and the debug library; none of these is fast.

// Pushes a table of the frame `level` steps below the current one (0: the
// current frame): func, src and line as sq_stackinfos reads them, and
// locals, a table of the frame's variables by name (of two of one name the
// later one). -1, nothing pushed and no message, when there is no such
// frame. Needs two free stack slots besides the one pushed.
SQRESULT sq_pushstackinfos(HSQUIRRELVM v, SQInteger level);
// Pushes the declaration text of the closure or native closure at idx, as
// sq_new_closure_slot_from_decl_string takes it: a native's own declaration
// when it was bound from one, else one made from the function's parameters
// and type masks (a native's from its parameter check, its arguments named
// arg1, arg2 ... up to the required ones unless it is variadic). -1,
// nothing pushed and no message, for other values.
SQRESULT sq_pushfunctiondecl(HSQUIRRELVM v, SQInteger idx);
// Pushes the signature of the closure or native closure at idx as a table:
// functionName, returnTypeMask, objectTypeMask, ellipsisArgTypeMask (0 when
// not variadic), requiredArgs (the receiver not counted), native, pure,
// nodiscard, fastcall, doc (as sq_pushdocstring), argNames and argTypeMask
// (arrays, one entry per argument after the receiver; a native without a
// declaration names every argument that has a mask). A mask that accepts
// any type is -1. -1, nothing pushed and no message, for other values and
// for a native whose declaration does not parse.
SQRESULT sq_pushfunctionsignature(HSQUIRRELVM v, SQInteger idx);
// Pushes the doc string of the closure, native closure, class or instance
// (its class's) at idx; null for other values and for those without one.
void sq_pushdocstring(HSQUIRRELVM v, SQInteger idx);
// The doc strings and native declarations registered in v's family.
SQInteger sq_getdocstringcount(HSQUIRRELVM v);
// While the compiler evaluates a constant's initializer: the function and
// source the constant is declared in (null texts when unknown) and its
// line, valid while the evaluation lasts. -1, pos untouched, at any other
// time.
SQRESULT sq_getconstevalpos(HSQUIRRELVM v, SQStackInfos *pos);
// Pushes the text of a type mask: "any", or the type names joined by '|'.
void sq_pushtypemasktext(HSQUIRRELVM v, SQUnsignedInteger32 mask);
// The timeout sq_set_watchdog_timeout_msec last set in v's family (0: off).
SQInt32 sq_get_watchdog_timeout_msec(HSQUIRRELVM v);
// A slot of v's family for the watchdog hook's last kick, in the hook's own
// clock (0 at start); the VM neither sets nor reads it.
SQInt32 sq_get_watchdog_kick_time(HSQUIRRELVM v);
void sq_set_watchdog_kick_time(HSQUIRRELVM v, SQInt32 msec);

// Native closures and closure inspection.

// As the parameter-count check: take the count from the type-mask text.
#define SQ_MATCHTYPEMASKSTRING (-99999)

// Pops nfreevars values as the closure's outer values (the top one first)
// and pushes the closure.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars);
// On the native closure on top: the parameter-count check (> 0 exactly,
// < 0 at least, receiver included) and the type masks of a mask text.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name);
SQRESULT sq_setnativeclosuredocstring(HSQUIRRELVM v, SQInteger idx, const SQChar *docstring);
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger *nparams, SQInteger *nfreevars);
SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx);
// Pushes outer value nval and returns its name ("@NATIVE" for native
// closures); null, nothing pushed, past the last one.
const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
// Pops the environment and pushes a copy of the closure at idx bound to it.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_mark_pure_inplace(HSQUIRRELVM v, SQInteger idx);
SQBool sq_is_pure_function(const HSQOBJECT *o);

// Binds `func` (with nfreevars outer values popped from the stack) into the
// table or class on top, under the name of its declaration, e.g.
//   "pure min(x: number, [y: number = 0]): number"
// The declaration sets the closure's flags, argument count and types and
// return type; it is registered with the docstring. An invalid declaration
// is a defect of the binding code: it is printed through the error print
// function and asserted. Lives in the compiler library.
SQRESULT sq_new_closure_slot_from_decl_string(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars,
  const SQChar *typestr, const SQChar *docstring);

// Walking values by handle: the slots of containers, the facts of a value's
// storage and of a function. For walks over whole structures (writers,
// size estimates) that cannot afford the stack for every value. Handles
// written hold no reference: what they name lives while its container
// keeps it.

// The used slot at or after position pos (0: the first) of a table, its
// value read as foreach reads it (a weak reference's target): writes key
// and value and returns the position to go on from; -1, nothing written,
// at the end and for values that are not tables. A position means the
// same slot only while the table keeps its storage (SQStorageFacts).
SQInteger sq_obj_tablenext(const HSQOBJECT *table, SQInteger pos, HSQOBJECT *key, HSQOBJECT *val);
// Element i of an array as stored (a weak reference as itself); -1, out
// untouched, for a non-array or an index outside [0, size).
SQRESULT sq_obj_getarrayitem(const HSQOBJECT *array, SQInteger i, HSQOBJECT *out);
// Builders for readers that make values outside the stack. Appends val,
// which the array then holds, as a script's append does; -1, nothing
// appended, for a non-array or a frozen reference.
SQRESULT sq_obj_arrayappend(const HSQOBJECT *array, const HSQOBJECT *val);
// Sets key to val in the table as sq_rawset does (no delegate, no
// metamethod); -1, nothing set, for a non-table, a frozen reference or a
// null key.
SQRESULT sq_obj_rawnewslot(const HSQOBJECT *table, const HSQOBJECT *key, const HSQOBJECT *val);
// Handles of floats and bools, as sq_integerhandle makes integers'.
inline HSQOBJECT sq_floathandle(SQFloat f)
{
  HSQOBJECT o = sq_nullhandle();
  o._type = OT_FLOAT;
  o._unVal.fFloat = f;
  return o;
}
inline HSQOBJECT sq_boolhandle(bool b)
{
  HSQOBJECT o = sq_nullhandle();
  o._type = OT_BOOL;
  o._unVal.nInteger = b ? 1 : 0;
  return o;
}

// Where a value keeps its contents and how much of them there is.
struct SQStorageFacts
{
  const void *storage; // a table's node block (a class's member table's), an array's element block; else null
  SQInteger used;      // string bytes, array elements, used table or member slots, a userdata's stored size
  SQInteger allocated; // array element slots or table (member) nodes allocated; else as `used`
  SQInteger udsize;    // classes and instances: the class's inline userdata size; else 0
  SQInteger nfields;   // classes and instances: the class's fields (default values); else 0
};
// For strings, tables, arrays, userdata, classes and instances; -1, out
// untouched, for other values. A container whose storage, allocated or
// used count differ from an earlier reading has changed shape since.
SQRESULT sq_obj_getstoragefacts(const HSQOBJECT *o, SQStorageFacts *out);

// Parameters and code sizes of a closure (its prototype's), a function
// prototype, or a native closure (parameters only, code counts 0).
struct SQFunctionFacts
{
  SQInteger nparams;        // declared parameters, the receiver and a variadic parameter included;
                            // natives: the magnitude of the parameter-count check
  SQInteger ndefaultparams; // parameters with a default value; 0 for natives
  SQBool varparams;         // declared with `...`; natives: an at-least parameter-count check
  SQInteger paramscheck;    // natives: the parameter-count check (sq_setparamscheck); 0 for script functions
  SQBool typedparams;       // script functions that keep a type mask per parameter
  SQInteger ninstructions;
  SQInteger nliterals;
  SQInteger nfunctions; // nested function prototypes
  SQInteger noutervalues;
  SQInteger nlineinfos;
  SQBool compactlines; // line records in the compact form
  SQInteger nlocalvarinfos;
};
// -1, out untouched, for other values.
SQRESULT sq_ext_getfunctionfacts(const HSQOBJECT *o, SQFunctionFacts *out);
// Constant i of a function prototype: its literals first, then its nested
// prototypes (i from nliterals on); -1, out untouched, past the last one
// or for a value that is not a prototype.
SQRESULT sq_obj_getfunctionconstant(const HSQOBJECT *proto, SQInteger i, HSQOBJECT *out);

// Compilation (the compiler library).

namespace SQCompilation
{
struct SqAstHolder;
}
struct SqModuleImport;

// Compiles the text (bindings: a table of compile-time names, or null) and
// pushes a closure of its main function; with raiseerror the compiler
// error handler has heard of a failure.
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename, SQBool raiseerror,
  const HSQOBJECT *bindings);
// An empty syntax-tree holder; free it with sq_releaseast.
SQCompilation::SqAstHolder *sq_allocateast(HSQUIRRELVM v);
// The text's syntax tree, or null after a syntax error.
SQCompilation::SqAstHolder *sq_parsetoast(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename,
  SQBool preserve_comments, SQBool raiseerror);
// Generates code from a kept tree and pushes a closure of its main function.
SQRESULT sq_translateasttobytecode(HSQUIRRELVM v, SQCompilation::SqAstHolder *holder, const HSQOBJECT *bindings,
  const SQChar *s, SQInteger size, SQBool raiseerror);
// Runs the static analyzer over a kept tree (bindings: the table of names
// the script sees from outside, or null); it reports warnings only.
void sq_analyzeast(HSQUIRRELVM v, SQCompilation::SqAstHolder *holder, const HSQOBJECT *bindings, const SQChar *s,
  SQInteger size);
// The tree's import statements; the records live in the tree: free them
// with sq_freeimports before the tree goes.
SQRESULT sq_getimports(HSQUIRRELVM v, SQCompilation::SqAstHolder *holder, SQInteger *num, SqModuleImport **imports);
void sq_freeimports(HSQUIRRELVM v, SQInteger num, SqModuleImport *imports);
// Null is accepted.
void sq_releaseast(HSQUIRRELVM v, SQCompilation::SqAstHolder *holder);
void sq_enablesyntaxwarnings(SQBool on);
// Reports lines that end in spaces through the compiler's diagnostics.
void sq_checktrailingspaces(HSQUIRRELVM v, const SQChar *sourcename, const SQChar *s, SQInteger size);

// Services for native script modules: counted references, the VM family,
// the thread check, the huge-allocation threshold and the async runtime.

// References counted in the object, as the VM's own slots hold values: no
// reference-table entry, and no VM is needed to drop one; for native
// structures that keep or copy many values (queues, graphs). sq_retain adds
// one to the count of a reference-counted value (others are left alone);
// sq_unretain takes it off, frees the object at zero and leaves the handle
// null. On the VM's thread, as sq_addref.
void sq_retain(HSQOBJECT *o);
void sq_unretain(HSQOBJECT *o);

// One such reference, held while the holder lives; copies count again.
class SQRetainedObject
{
public:
  SQRetainedObject() : obj(sq_nullhandle()) {}
  explicit SQRetainedObject(const HSQOBJECT &o) : obj(o) { retain(); }
  SQRetainedObject(const SQRetainedObject &o) : obj(o.obj) { retain(); }
  SQRetainedObject(SQRetainedObject &&o) noexcept : obj(o.obj) { o.obj = sq_nullhandle(); }
  SQRetainedObject &operator=(SQRetainedObject o) noexcept
  {
    HSQOBJECT mine = obj;
    obj = o.obj;
    o.obj = mine;
    return *this;
  }
  ~SQRetainedObject() { reset(); }

  const HSQOBJECT &get() const { return obj; }
  bool isNull() const { return sq_type(obj) == OT_NULL; }
  void reset()
  {
    if (sq_isrefcounted(sq_type(obj)))
      sq_unretain(&obj);
    else
      obj = sq_nullhandle();
  }

private:
  void retain()
  {
    if (sq_isrefcounted(sq_type(obj)))
      sq_retain(&obj);
  }
  HSQOBJECT obj;
};

// The root VM of v's family (the one sq_open made): the same for every
// thread VM of one shared state, so it names the family.
HSQUIRRELVM sq_getrootvm(HSQUIRRELVM v);

// The thread check: the id of the calling thread, by the host's own
// numbering. With a getter set, the outermost call into the VM records the
// id, and sq_canaccessfromthisthread compares it inside native calls;
// thread VMs made afterwards take the getter on. Null: no check.
typedef SQInteger (*SQGETTHREADID)(HSQUIRRELVM v);
void sq_setthreadidgetter(HSQUIRRELVM v, SQGETTHREADID getter);

// Allocations of at least the threshold (8 MiB at start) are reported to
// the VM's huge-allocation callback; process-wide. Returns the previous
// threshold's low 32 bits.
SQInt32 sq_sethugeallocthreshold(SQInt32 threshold);
// Null: none (the start). Process-wide, as the threshold.
void sq_sethugealloccallback(SQHugeAllocCallback cb);

// The async runtime: Futures, and the queue through which work from any
// thread reaches the VM's thread. A family without a runtime refuses Future
// creation and posts; processing does nothing.

// Binds a runtime to v's family; false when one is bound already. It ends
// with sq_async_close, or with sq_close when still open.
SQBool sq_async_open(HSQUIRRELVM v);
// Posted callbacks still run, waiting settlements are dropped, unhandled
// rejections are reported; then the family has no runtime.
void sq_async_close(HSQUIRRELVM v);
// A pending Future; *out holds one reference for the caller (sq_release).
SQRESULT sq_async_newfuture(HSQUIRRELVM v, HSQOBJECT *out);
// Resolves a pending Future made by sq_async_newfuture; a settled one stays
// as it is (0).
SQRESULT sq_async_resolvefuture(HSQUIRRELVM v, const HSQOBJECT *future, const HSQOBJECT *value);
// Called on the VM's thread with the context it was posted with.
typedef void (*SQASYNCPOSTED)(void *ctx);
// Any thread. -1 when the family has no open runtime.
SQRESULT sq_async_post(HSQUIRRELVM v, SQASYNCPOSTED fn, void *ctx);
// The VM's thread: runs at most `maxcount` queued records; how many ran.
SQInteger sq_async_processpending(HSQUIRRELVM v, SQInteger maxcount);
// Stops settling and resuming; posts and processing go on.
void sq_async_beginshutdown(HSQUIRRELVM v);
