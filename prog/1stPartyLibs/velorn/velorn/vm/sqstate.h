// SQSharedState: what a root VM and all its threads share.
//
// It owns the string table, the reference table of host references, the
// registry and constant tables, the metamethod names, the 14 built-in type
// classes that give every value type its methods, interned keys, the
// docstring registry and the chain of every live collectable. Everything it
// holds is allocated from its allocation context. Destruction releases in a
// fixed order: hooks, keys, tables, root VM, host references, then every
// remaining collectable, and the raw stores last.
#pragma once

#include "sqobject.h"
#include "squtils.h"
#include "sqreftable.h"
#include "sqstring.h"

enum
{
  SQ_BUILTIN_TYPE_CLASS_COUNT = 14,
  SQ_TRACE_KEY_COUNT = 13,
  SQ_FUNCINFO_KEY_COUNT = 20,
  SQ_TYPE_NAME_COUNT = 24,
};

// Indices of the built-in type classes in _type_classes.
enum SQBuiltinTypeClass
{
  SQ_BTC_NULL,
  SQ_BTC_INTEGER,
  SQ_BTC_FLOAT,
  SQ_BTC_BOOL,
  SQ_BTC_STRING,
  SQ_BTC_ARRAY,
  SQ_BTC_TABLE,
  SQ_BTC_FUNCTION,
  SQ_BTC_GENERATOR,
  SQ_BTC_THREAD,
  SQ_BTC_CLASS,
  SQ_BTC_INSTANCE,
  SQ_BTC_WEAKREF,
  SQ_BTC_USERDATA,
};

// What a docstring registry entry is, so that a declaration is only ever
// read from the second entry of a native pair.
enum SQDocStringKind : SQUnsignedInteger8
{
  SQ_DOC_NONE = 0,
  SQ_DOC_PLAIN = 1,
  SQ_DOC_NATIVE = 2,     // docstring of a native pair; the declaration follows
  SQ_DOC_NATIVE_DECL = 3,
};

// How deep releases and marks nest on the C stack. A value held inside a
// value inside ... (a chain of any length a script can build) is released
// or marked from a work list beyond that depth instead of one more level of
// recursion.
#define SQ_MAX_NESTING_ON_STACK 64u

// Docstring ids fit the low 24 bits of a flags word.
#define SQ_MAX_DOCSTRING_ENTRIES 0x1000000u

// One method of a built-in type class; tables end with a null name.
struct SQRegBuiltinMethod
{
  const SQChar *name;
  SQFUNCTION f;
  SQInteger nparamscheck; // as sq_setparamscheck: > 0 exact, < 0 at least, 0 none
  const SQChar *typemask; // may be null
  const SQChar *docstring; // may be null
  SQUnsignedInteger8 pure;
  SQUnsignedInteger8 nodiscard;
};

class SQSharedState
{
public:
  SQAllocContext _alloc_ctx;
  sqvector<SQObjectPtr> *_metamethod_names = nullptr;
  SQObjectPtr _metamethods_map;
  SQStringTable *_string_table = nullptr;
  RefTable _refs_table;
  SQObjectPtr _registry;
  SQObjectPtr _consts;
  SQObjectPtr _constructor_str;
  SQCollectable *_gc_chain = nullptr;
  SQObjectPtr _root_vm;
  SQUnsignedInteger _next_type_id = 0;
  SQObjectPtr _type_classes[SQ_BUILTIN_TYPE_CLASS_COUNT];
  SQObjectPtr _trace_keys[SQ_TRACE_KEY_COUNT];
  SQObjectPtr _funcinfo_keys[SQ_FUNCINFO_KEY_COUNT];
  SQCOMPILERERROR _compiler_error_handler = nullptr;
  SQPRINTFUNCTION _print_func = nullptr;
  SQPRINTFUNCTION _error_func = nullptr;
  SQ_COMPILER_DIAG_CB _compiler_diag_cb = nullptr;
  // The compiler that made this state's closures; compilestring compiles
  // through it, so that the VM library links without the compiler.
  SQRESULT (*_compile_buffer)(HSQUIRRELVM, const SQChar *, SQInteger, const SQChar *, SQBool, const SQObject *) = nullptr;
  bool _notify_all_exceptions = false;
  bool _emit_line_info = false;
  SQUnsignedInteger _compilation_options = 0;
  SQUnsignedInteger _lang_features = 20;
  SQUserPointer _foreign_ptr = nullptr;
  SQRELEASEHOOK _release_hook = nullptr;
  void *_async_runtime = nullptr;
  sqvector<SQString *> *_docstrings = nullptr;
  sqvector<SQUnsignedInteger8> *_docstring_kinds = nullptr; // SQDocStringKind of each entry
  SQObjectPtr _docstring_ids;
  SQInt32 _rand_state = 0;
  SQUnsignedInteger32 _iteration_seed;
  SQHash _string_hash_seed; // keys the string table's hash
  SQInt32 _watchdog_kick_time = 0;
  SQInt32 _watchdog_timeout_msec = 0;
  const SQConstEvalPos *_const_eval_pos = nullptr;
  SQObjectPtr _type_name_strs[SQ_TYPE_NAME_COUNT];
  SQChar *_scratchpad = nullptr;
  SQInteger _scratchpad_size = 0;
  // Objects whose count reached zero too deep inside other releases, and
  // objects whose mark was reached too deep inside other marks: the
  // outermost release and the collector's mark phase work them off.
  SQUnsignedInteger32 _release_depth = 0;
  SQUnsignedInteger32 _mark_depth = 0;
  sqvector<SQCollectable *> _release_queue;
  sqvector<SQCollectable *> _mark_queue;

  explicit SQSharedState(SQAllocContext ctx);
  ~SQSharedState();
  // Creates the tables, interned strings and the built-in type classes.
  // `type_methods` holds one method table per built-in type class in
  // _type_classes order; null takes the base library's. False when a
  // method's type mask is invalid.
  bool Init(const SQRegBuiltinMethod *const *type_methods);

  // The scratch buffer, grown to at least `size` (size <= 0: as it is).
  SQChar *GetScratchPad(SQInteger size);
  // Interned name string of a type code (never null for known types).
  SQObjectPtr *GetTypeNameString(SQObjectType type);
  // Metamethod number of a name, -1 for non-strings and other names.
  SQInteger GetMetaMethodIdxByName(const SQObjectPtr &name);
  // Marks the value's object when it is collectable.
  static void MarkObject(SQObjectPtr &o, SQCollectable **chain);
  // Marks an object now, or queues it when the marks in progress are
  // nested too deep; RunMark works the queue off.
  static void MarkCollectable(SQCollectable *c, SQCollectable **chain);
  // Destroys the objects queued by sq_release_begin, and those their
  // destruction queues in turn.
  void DrainReleases();

  // The cycle collector. Roots: the root VM, the calling VM, every VM that
  // is running a call, the host's references, the registry, constant,
  // metamethod and docstring tables and the built-in type classes.
  // Marks every root into *chain.
  void RunMark(SQVM *vm, SQCollectable **chain);
  // Finalizes and releases every unreachable object; returns their number.
  SQInteger CollectGarbage(SQVM *vm);
  // Pushes onto vm an array of the unreachable objects (prototypes and
  // outers counted but left out), or null when there are none; frees
  // nothing. Returns the number found.
  SQInteger ResurrectUnreachable(SQVM *vm);
  // Finalizes every object of the collectable chain, releasing those that
  // only the walk held.
  void FinalizeChain();

  // Docstring registry; ids are 1..0xFFFFFF, 0 means none or full.
  SQUnsignedInteger32 AddDocString(const SQChar *text);
  SQUnsignedInteger32 AddNativeDocString(const SQChar *doc, const SQChar *decl);
  SQString *GetDocString(SQUnsignedInteger32 id);
  SQString *GetNativeDeclString(SQUnsignedInteger32 id);
  SQUnsignedInteger32 GetDocStringCount() const { return SQUnsignedInteger32(_docstrings->size() - 1); }
};

#define _ss(x) ((x)->_sharedstate)

// Every collectable's Release() destroys the object between these two.
// Beyond SQ_MAX_NESTING_ON_STACK nested releases the object is queued
// instead (false: the caller does nothing more), and the outermost release
// destroys the queued objects when it ends.
inline bool sq_release_begin(SQCollectable *o)
{
  SQSharedState *ss = o->_sharedstate;
  if (__builtin_expect(ss->_release_depth >= SQ_MAX_NESTING_ON_STACK, 0))
  {
    ss->_release_queue.push_back(o);
    return false;
  }
  ss->_release_depth++;
  return true;
}
inline void sq_release_end(SQSharedState *ss)
{
  if (--ss->_release_depth == 0 && __builtin_expect(!ss->_release_queue.empty(), 0))
    ss->DrainReleases();
}

// Compiles a parameter type-mask text into one mask per parameter.
bool CompileTypemask(sqvector<SQInteger> &res, const SQChar *typemask);
// A locked built-in type class with the methods of `methods` (may be null);
// null when a type mask is invalid.
SQClass *CreateBuiltInTypeClass(SQSharedState *ss, const SQChar *name, const SQRegBuiltinMethod *methods,
  SQObjectType type);
// A nonzero 32-bit seed: a process-wide counter and the steady clock.
SQUnsignedInteger32 GenerateRandomSeed();
