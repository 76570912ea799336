// The interpreter loop and the two routines that open and close a script
// frame.
//
// Script-to-script calls, tail calls, returns, yields, resumptions and
// catches all happen inside one invocation; only natives, metamethods and
// error handlers re-enter it. Registers are always addressed through the
// VM's current stack buffer and base, and the instruction pointer lives in
// the current frame record: anything may move the stack or the frame
// records (a metamethod's frames, stack growth), and this way nothing held
// here goes stale.
#include "sqarray.h"
#include "sqasync.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqnativeclosure.h"
#include "sqscriptframe.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqtrace.h"
#include "sqtypemask.h"
#include "sqvalueops.h"
#include "sqvm_nativecall.h"

#include <string.h>

// Each handler must keep its own dispatch jump, which predicts far better
// than one shared jump: the first two passes would merge them back into one.
// The next two hoist work into the blocks that several handlers share, so
// that values live across every handler of the loop: the registers they take
// then cost spills and reloads in all the others. If-conversion turns the
// handlers' well-predicted type and frame tests into conditional moves that
// compute both sides.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-gcse", "no-crossjumping", "no-tree-pre", "no-code-hoisting", "no-if-conversion")
#endif

#define STK(n) (_stack._vals[_stackbase + (n)])

namespace
{
const SQChar *source_text(const SQFunctionProto *f)
{
  return sq_type(f->_sourcename) == OT_STRING ? _stringval(f->_sourcename) : "unknown";
}

// The type masks of the messages are rendered into this many bytes.
enum
{
  MASK_TEXT_SIZE = 160
};

// The outcome bits of a three-way result.
SQInteger cmp_mask_of(SQInteger r) { return r < 0 ? SQ_CMPMASK_LESS : r == 0 ? SQ_CMPMASK_EQUAL : SQ_CMPMASK_GREATER; }

// For each comparison code of a conditional jump, the outcome bits that
// take the jump: the relation's own bits, or with SQ_CMP_JUMP_IF_TRUE
// clear the others. One load then decides a jump.
struct JumpOutcomes
{
  uint8_t bits[256];
  constexpr JumpOutcomes() : bits()
  {
    for (unsigned code = 0; code < 256; code++)
      bits[code] = uint8_t((code & SQ_CMP_JUMP_IF_TRUE) ? code & 7 : ~code & 7);
  }
};
constexpr JumpOutcomes jump_outcomes;
// Whether the jump of `code` is taken when x is compared with y.
__attribute__((always_inline)) inline bool int_jump_taken(SQInteger x, SQInteger y, SQInteger code)
{
  static_assert(SQ_CMPMASK_LESS == 1 && SQ_CMPMASK_EQUAL == 2 && SQ_CMPMASK_GREATER == 4);
  unsigned outcome = unsigned(x > y) + unsigned(x >= y); // 0 less, 1 equal, 2 greater
  return (jump_outcomes.bits[code] >> outcome) & 1;
}

// Integers wrap: the arithmetic is done on the unsigned images.
SQInteger wrap_add(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) + SQUnsignedInteger(b)); }
SQInteger wrap_sub(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) - SQUnsignedInteger(b)); }
SQInteger wrap_mul(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) * SQUnsignedInteger(b)); }

// The type word, a clear flags byte and the padding after it, written as
// one 8-byte store instead of two.
__attribute__((always_inline)) inline void store_header(SQObject &o, SQObjectType type)
{
  static_assert(offsetof(SQObject, _unVal) == 8);
  uint64_t header = uint32_t(type);
  memcpy(static_cast<void *>(&o), &header, sizeof(header));
}

// Number results skip the reference counting when the slot they replace
// holds no counted value, as it does in arithmetic loops.
__attribute__((always_inline)) inline void store_int(SQObjectPtr &o, SQInteger v)
{
  if (ISREFCOUNTED(sq_type(o)))
    o = v;
  else
  {
    store_header(o, OT_INTEGER);
    o._unVal.nInteger = v;
  }
}
// A new number in a slot known to hold one of the same type: nothing to
// release, and the type word stays.
__attribute__((always_inline)) inline void set_int_in_place(SQObjectPtr &o, SQInteger v)
{
  o._flags = 0;
  o._unVal.nInteger = v;
}
__attribute__((always_inline)) inline void set_float_in_place(SQObjectPtr &o, SQFloat v)
{
  o._flags = 0;
  o._unVal.raw = 0;
  o._unVal.fFloat = v;
}
__attribute__((always_inline)) inline void store_float(SQObjectPtr &o, SQFloat v)
{
  if (ISREFCOUNTED(sq_type(o)))
    o = v;
  else
  {
    store_header(o, OT_FLOAT);
    o._unVal.raw = 0;
    o._unVal.fFloat = v;
  }
}

// A register copy, always inlined: out of line, the call costs more than the
// copy itself. Between two uncounted values (numbers, null, bools) it is one
// 16-byte move: one test of both type words instead of two, and no stores
// of each field. With a counted value it is the same move between the
// reference steps; a released value that lives on costs no call.
__attribute__((always_inline)) inline void copy_value(SQObjectPtr &dst, const SQObject &src)
{
  static_assert(sizeof(SQObject) == 16);
  if (!ISREFCOUNTED(sq_type(dst) | sq_type(src))) [[likely]]
  {
    memcpy(static_cast<void *>(&dst), &src, sizeof(SQObject));
    return;
  }
  SQObject old = dst;
  memcpy(static_cast<void *>(&dst), &src, sizeof(SQObject));
  __AddRef(sq_type(dst), dst._unVal);
  __Release(old._type, old._unVal);
}
__attribute__((always_inline)) inline void store_bool(SQObjectPtr &o, bool v)
{
  if (ISREFCOUNTED(sq_type(o)))
    o = v;
  else
  {
    store_header(o, OT_BOOL);
    o._unVal.raw = 0;
    o._unVal.nInteger = v ? 1 : 0;
  }
}

// The slot of a plain field of `inst` named `key`; null for a method, a
// native field or a missing member.
__attribute__((always_inline)) inline SQObjectPtr *instance_field_slot(SQInstance *inst, const SQObjectPtr &key)
{
  const SQTable::_HashNode *n = inst->_class->_members->_Get(key);
  if (n && sq_type(n->val) == OT_INTEGER && _isfield(n->val))
    return &inst->_values[_member_idx(n->val)];
  return nullptr;
}
// The element of `arr` at `key` when that is an integer index in range.
__attribute__((always_inline)) inline SQObjectPtr *array_element_slot(SQArray *arr, const SQObjectPtr &key)
{
  if (sq_type(key) != OT_INTEGER || _integer(key) < 0 || _integer(key) >= arr->Size())
    return nullptr;
  return &arr->_values[_integer(key)];
}
// The slot of a mutable instance's field, array's element or table's
// existing slot, as the compound assignments find it first; null for
// anything else.
__attribute__((always_inline)) inline SQObjectPtr *compound_slot(const SQObject &obj, const SQObjectPtr &key)
{
  if (sq_isimmutable(obj))
    return nullptr;
  if (sq_type(obj) == OT_INSTANCE)
    return instance_field_slot(_instance(obj), key);
  if (sq_type(obj) == OT_ARRAY)
    return array_element_slot(_array(obj), key);
  if (sq_type(obj) == OT_TABLE)
    if (SQTable::_HashNode *n = _table(obj)->_Get(key))
      return &n->val;
  return nullptr;
}
// A number slot updated by a number with '+', '-' or '*' in place,
// computed as ARITH_OP computes it; false, nothing changed, for any other
// operator or operand.
__attribute__((always_inline)) inline bool compound_number_in_place(SQObjectPtr &slot, const SQObject &operand,
  SQInteger op)
{
  if (op != '+' && op != '-' && op != '*')
    return false;
  SQUnsignedInteger32 both = SQUnsignedInteger32(sq_type(slot)) & SQUnsignedInteger32(sq_type(operand));
  if (both == OT_INTEGER)
  {
    SQInteger x = _integer(slot), y = _integer(operand);
    set_int_in_place(slot, op == '+' ? wrap_add(x, y) : op == '-' ? wrap_sub(x, y) : wrap_mul(x, y));
  }
  else if (both == OT_FLOAT)
  {
    SQFloat x = _float(slot), y = _float(operand);
    set_float_in_place(slot, op == '+' ? x + y : op == '-' ? x - y : x * y);
  }
  else if (both == SQOBJECT_NUMERIC) // an integer and a float
  {
    double x = AsDouble(slot), y = AsDouble(operand);
    store_float(slot, SQFloat(op == '+' ? x + y : op == '-' ? x - y : x * y));
  }
  else
    return false;
  return true;
}

// The method `name` of the built-in type class `tc`, as the general read
// finds it through a value's default delegate; null for anything else.
__attribute__((always_inline)) inline const SQObjectPtr *type_class_method(const SQObjectPtr &tc, const SQObjectPtr &name)
{
  if (sq_type(tc) != OT_CLASS || sq_type(name) != OT_STRING)
    return nullptr;
  SQClass *cls = _class(tc);
  const SQTable::_HashNode *n = cls->_members->GetStrKey(_string(name));
  if (n && sq_type(n->val) == OT_INTEGER && _ismethod(n->val))
    return &cls->_methods[_member_idx(n->val)].val;
  return nullptr;
}

// Cache words of the two-word member instructions.
struct MemberCache
{
  uint32_t w[2];
  explicit MemberCache(const SQInstruction *p) { memcpy(w, p, sizeof(w)); }
  void store(const SQInstruction *p) const { memcpy(const_cast<SQInstruction *>(p), w, sizeof(w)); }
};
// Whether the cache words after an instruction name a plain field of the
// class with type id `tag`, and the field's index. The low word and the
// high word's low byte hold the id's low 40 bits, the high word's upper
// bytes the member. The id and the member kind are tested in one compare;
// an instance's class is always locked, so its id is never 0, which no
// cache that names a field holds.
inline bool cached_field(const SQInstruction *cachep, SQUnsignedInteger tag, SQUnsignedInteger &idx)
{
  uint64_t c;
  memcpy(&c, cachep, sizeof(c));
  idx = (c >> 40) & MEMBER_IDX_MASK;
  const uint64_t id_and_kind = SQ_LOCKED_TYPE_ID_MASK | (uint64_t(MEMBER_KIND_MASK) << 40);
  return ((c ^ tag) & id_and_kind) == uint64_t(MEMBER_TYPE_FIELD) << 40;
}

// A call that StartCall would make without filling, collecting or checking
// any argument.
inline bool is_plain_call(const SQClosure *c, SQInteger nargs) { return nargs == c->_plain_nargs; }

// Opens the frame of the common script call of `in`, exactly its
// arguments and nothing to check, as StartCall would open it. The record
// borrows the closure from the callee's register unless an open outer may
// reach that register: through one, the callee could overwrite its only
// holder while it runs. The closure's function, null when the frame cannot
// open. Forced inline: through enter_script_frame, the call path compiles
// measurably slower.
__attribute__((always_inline)) inline SQFunctionProto *enter_plain_call(SQVM *v, const SQInstruction &in)
{
  SQInteger callee_slot = v->_stackbase + in._arg1, newbase = v->_stackbase + in._arg2;
  SQClosure *cl = _closure(v->_stack._vals[callee_slot]);
  SQFunctionProto *f = cl->_function;
  if (!v->EnterFrame(newbase, newbase + f->_stacksize, false))
    return nullptr;
  SQVM::CallFrame *ci = v->_current_frame;
  if (v->_open_outer_top < callee_slot) [[likely]]
  {
    ci->_closure._type = OT_CLOSURE;
    ci->_closure._unVal.pClosure = cl;
    ci->_closure_borrowed = true;
  }
  else
    hold_closure(ci->_closure, cl);
  ci->_literals = f->_literals;
  ci->_ip = f->Instructions();
  ci->_target = in._arg0 == 255 ? -1 : SQInt32(in._arg0);
  return f;
}

// Calls the native in the callee register of `in`. The register is not
// copied: it holds the native for as long as the call runs when it is
// below the new frame and out of reach of every open outer, and the frame
// record then borrows it.
__attribute__((always_inline)) inline SQVM::NativeCallEnd call_native_register(SQVM *v, const SQInstruction &in,
  SQObjectPtr &outres)
{
  SQNativeClosure *nc = _nativeclosure(v->_stack._vals[v->_stackbase + in._arg1]);
  SQInt32 target = in._arg0 == 255 ? -1 : SQInt32(in._arg0);
  SQInteger newbase = v->_stackbase + in._arg2;
  if (target != -1 && in._arg1 < in._arg2 && v->_open_outer_top < v->_stackbase + in._arg1) [[likely]]
    return sqnativecall::call<true>(v, nc, in._arg3, newbase, target, outres);
  return v->CallNativeHeld(nc, in._arg3, newbase, target, outres);
}

// Members of a class table small enough for the cache's 5-bit node index.
#define TBL_CLASS_TYPE_MEMBER_MASK 0x1F

// The node of `key` in a table whose layout the cache words after an
// instruction name; null for a table without a layout, another layout or a
// missing key.
__attribute__((always_inline)) inline SQTable::_HashNode *layout_cached_node(SQTable *t, const SQInstruction *cachep,
  const SQObjectPtr &key)
{
  MemberCache cache(cachep);
  SQUnsignedInteger id = t->_layout_hash;
  const uint32_t layout_bits = ~uint32_t(TBL_CLASS_TYPE_MEMBER_MASK);
  if (!id || cache.w[1] != uint32_t(id >> 32) || (cache.w[0] & layout_bits) != (uint32_t(id) & layout_bits))
    return nullptr;
  return t->GetNodeFromTypeHint(cache.w[0], key);
}
} // namespace

template <bool debug_hook>
bool SQVM::StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall)
{
  SQFunctionProto *func = closure->_function;
  SQInteger paramssize = func->_nparameters;
  SQInteger checked = nargs; // arguments whose types are checked
  if (func->_varparams)
  {
    SQInteger fixed = paramssize - 1;
    if (nargs < fixed)
      return RaiseError("wrong number of parameters passed to '%s' %s:%d (%d passed, at least %d required)",
        _stringval(func->GetDisplayName()), source_text(func), int(func->FirstLine()), int(nargs),
        int(fixed));
    SQInteger nvargs = nargs - fixed;
    SQObjectPtr varargs(SQArray::Create(_sharedstate, nvargs));
    SQArray *arr = _array(varargs);
    for (SQInteger i = 0; i < nvargs; i++)
    {
      SQObjectPtr &arg = _stack[stackbase + fixed + i];
      if (func->_param_type_masks && !sq_type_fits_mask(func->_param_type_masks[fixed], sq_type(arg)))
        return RaiseParamTypeError(fixed + i, func->_param_type_masks[fixed], sq_type(arg),
          _stringval(func->GetDisplayName()));
      arr->_values[i].MoveAssign(arg);
    }
    _stack[stackbase + fixed] = varargs;
    checked = fixed;
  }
  else if (paramssize != nargs)
  {
    SQInteger ndef = func->_ndefaultparams;
    SQInteger missing = paramssize - nargs;
    if (ndef && missing > 0 && missing <= ndef)
    {
      for (SQInteger n = ndef - missing; n < ndef; n++)
        _stack[stackbase + nargs++] = closure->_defaultparams[n];
      checked = nargs;
    }
    else
      return RaiseError("wrong number of parameters passed to '%s' %s:%d (%d passed, %d required)",
        _stringval(func->GetDisplayName()), source_text(func), int(func->FirstLine()), int(nargs),
        int(paramssize));
  }

  if (func->_param_type_masks)
    for (SQInteger i = 1; i < checked; i++)
    {
      const SQObjectPtr &arg = _stack[stackbase + i];
      if (!sq_type_fits_mask(func->_param_type_masks[i], sq_type(arg)))
        return RaiseParamTypeError(i, func->_param_type_masks[i], sq_type(arg), _stringval(func->GetDisplayName()));
    }

  if (closure->_env)
    _stack[stackbase] = closure->_env->_obj;

  if (!enter_script_frame(this, closure, stackbase, SQInt32(target), tailcall))
    return false;
  if (debug_hook && _debug_hook_on)
    CallDebugHook('c');

  if (func->IsGenerator())
  {
    // The body runs only when the generator is resumed: park the fresh
    // frame at once and hand the generator to the caller.
    SQObjectPtr gen(SQGenerator::Create(_sharedstate, closure));
    if (!_generator(gen)->Yield(this, 255))
      return false;
    SQObjectPtr ignored;
    Return<debug_hook>(1, 0, ignored);
    if (func->_flags & SQ_FUNC_FLAG_ASYNC)
    {
      // An async function runs as a task: its caller gets the Future.
      SQObjectPtr future;
      if (sqasync::start_async_call(this, _generator(gen), future) < 0)
        return false;
      gen = future;
    }
    if (target != -1)
      STK(target) = gen;
    _temp_reg = gen;
  }
  return true;
}

template <bool debug_hook>
bool SQVM::Return(SQInteger has_value, SQInteger valreg, SQObjectPtr &retval)
{
  if (debug_hook && _debug_hook_on)
    for (SQInt32 i = 0, n = _current_frame->_call_count; i < n; i++)
      CallDebugHook('r');
  CallFrame *ci = _current_frame;
  bool root = ci->_is_root;
  SQObjectPtr *dest = ci->_target != -1 ? &_stack._vals[_stackbase - ci->_prev_base + ci->_target]
                      : root              ? &retval
                                          : nullptr;
  if (dest)
  {
    if (has_value != 255)
      *dest = STK(valreg);
    else
      dest->Null();
  }
  LeaveFrame();
  return root;
}

// The interpreter's slow paths: out of the loop, so that each case there
// stays its fast path. They reach registers through STK, as they may move
// the stack.

SQVM::NativeCallEnd SQVM::CallNativeHeld(SQNativeClosure *nc, SQInteger nargs, SQInteger newbase, SQInt32 target,
  SQObjectPtr &outres)
{
  if (target != -1)
    return CallNative(nc, nargs, newbase, target, outres);
  // No register takes the value: it is dropped here, unless the native
  // suspended the VM, which hands it on.
  SQObjectPtr value;
  NativeCallEnd end = CallNative(nc, nargs, newbase, -1, value);
  if (end == NATIVE_SUSPENDED)
    outres = value;
  return end;
}

SQInteger SQVM::EnterPlainConstructor(const SQInstruction &in)
{
  SQClass *cls = _class(STK(in._arg1));
  if (!cls->IsLocked() || cls->_constructoridx < 0 || cls->IsBuiltinType())
    return 0;
  const SQObjectPtr &ctor = cls->_methods[cls->_constructoridx].val;
  if (sq_type(ctor) != OT_CLOSURE || !is_plain_call(_closure(ctor), in._arg3))
    return 0;
  SQClosure *cl = _closure(ctor);
  SQObject inst;
  inst._type = OT_INSTANCE;
  inst._flags = 0;
  inst._unVal.raw = 0;
  inst._unVal.pInstance = cls->NewInstance(); // holds the class, and so the constructor
  // Through STK: the values these stores release may run release hooks.
  if (in._arg0 != 255)
    copy_value(STK(in._arg0), inst);
  copy_value(STK(in._arg2), inst);
  return enter_script_frame(this, cl, _stackbase + in._arg2, -1) ? 1 : -1;
}

template <bool debug_hook>
bool SQVM::CallGeneral(const SQInstruction &in)
{
  SQInteger target = in._arg0 == 255 ? -1 : in._arg0;
  SQInteger base = in._arg2, nargs = in._arg3;
  SQObjectPtr callee = STK(in._arg1);
  switch (sq_type(callee))
  {
  case OT_CLOSURE: return StartCall<debug_hook>(_closure(callee), target, nargs, _stackbase + base, false);
  case OT_CLASS:
  {
    SQClass *cls = _class(callee);
    SQObjectPtr ctor;
    if (cls->IsBuiltinType())
    {
      if (!cls->GetConstructor(ctor))
      {
        const SQChar *name = GetTypeNameById(cls->_builtin_type);
        RaiseError("built-in type '%s' has no constructor", name ? name : "null");
        return false;
      }
      if (sq_type(ctor) != OT_NATIVECLOSURE)
      {
        sq_report_assert(__FILE__, __LINE__, "SQVM::CallGeneral", "sq_type(ctor) == OT_NATIVECLOSURE");
        RaiseError("invalid constructor type %s", GetTypeName(ctor));
        return false;
      }
      STK(base).Null();
      SQObjectPtr ret;
      NativeCallEnd end = CallNative(_nativeclosure(ctor), nargs, _stackbase + base, SQInt32(target), ret);
      if (end == NATIVE_FAILED)
        return false;
      // A suspension is not acted on here: its value goes to the
      // register as a result does.
      if (end == NATIVE_SUSPENDED && target != -1)
        STK(target) = ret;
      return true;
    }
    SQObjectPtr inst;
    if (!CreateClassInstance(cls, inst, ctor))
      return false;
    if (target != -1)
      STK(target) = inst;
    switch (sq_type(ctor))
    {
    case OT_NULL:
      if (nargs >= 2)
      {
        RaiseError("cannot call default constructor with arguments");
        return false;
      }
      break;
    case OT_CLOSURE:
      STK(base) = inst;
      if (!StartCall<debug_hook>(_closure(ctor), -1, nargs, _stackbase + base, false))
        return false;
      break;
    case OT_NATIVECLOSURE:
    {
      STK(base) = inst;
      SQObjectPtr ignored;
      if (CallNative(_nativeclosure(ctor), nargs, _stackbase + base, -1, ignored) == NATIVE_FAILED)
        return false;
      break;
    }
    default:
      sq_report_assert(__FILE__, __LINE__, "SQVM::CallGeneral", "invalid constructor type");
      RaiseError("invalid constructor type %s", GetTypeName(ctor));
      return false;
    }
    return true;
  }
  case OT_INSTANCE:
  {
    SQObjectPtr mm;
    if (!_instance(callee)->GetMetaMethod(MT_CALL, mm))
      break;
    if (_top + nargs + 1 > SQInteger(_stack.size()))
    {
      RaiseError("stack overflow, cannot resize stack");
      return false;
    }
    Push(callee);
    for (SQInteger i = 0; i < nargs; i++)
      Push(STK(base + i));
    SQObjectPtr ret;
    if (!CallMetaMethod(mm, nargs + 1, ret))
      return false;
    if (target != -1)
      STK(target) = ret;
    return true;
  }
  default: break;
  }
  if (in.op == OP_NULLCALL && sq_type(callee) == OT_NULL)
  {
    if (target != -1)
      STK(target).Null();
    return true;
  }
  RaiseError("attempt to call '%s'", GetTypeName(callee));
  return false;
}

bool SQVM::FinishMemberCached(const SQInstruction &in)
{
  const bool is_get = in.op == OP_GETK_CACHED;
  const SQInstruction *cachep = &in + 1;
  MemberCache cache(cachep);
  SQObjectPtr obj = STK(in._arg2);
  SQObjectPtr key = _current_frame->_literals[in._arg1];
  bool done = false;
  if (sq_type(obj) == OT_TABLE && (is_get || !sq_isimmutable(obj)) && _table(obj)->_layout_hash)
  {
    SQTable *t = _table(obj);
    SQUnsignedInteger id = t->_layout_hash;
    uint32_t lo = uint32_t(id), hi = uint32_t(id >> 32);
    SQTable::_HashNode *n = nullptr;
    const uint32_t layout_bits = ~uint32_t(TBL_CLASS_TYPE_MEMBER_MASK);
    if (cache.w[1] == hi && (cache.w[0] & layout_bits) == (lo & layout_bits))
      n = t->GetNodeFromTypeHint(cache.w[0], key);
    else if ((n = t->GetStrNode(key, SQUnsignedInteger32(HashObj(key)) & t->_numofnodes_minus_one)) != nullptr)
    {
      SQUnsignedInteger idx = SQUnsignedInteger(n - t->_nodes);
      if (idx > TBL_CLASS_TYPE_MEMBER_MASK)
        sq_report_assert(__FILE__, __LINE__, "SQVM::FinishMemberCached", "nodeIdx <= TBL_CLASS_TYPE_MEMBER_MASK");
      else
      {
        cache.w[0] = uint32_t(idx) | (lo & layout_bits);
        cache.w[1] = hi;
        cache.store(cachep);
      }
    }
    if (n)
    {
      if (is_get)
      {
        STK(in._arg0) = sq_realval(n->val);
        if (sq_isimmutable(obj))
          STK(in._arg0)._flags |= SQOBJ_FLAG_IMMUTABLE;
      }
      else
        n->val = STK(in._arg3);
      done = true;
    }
  }
  else if (sq_type(obj) == OT_INSTANCE && (is_get || !sq_isimmutable(obj)))
  {
    SQInstance *inst = _instance(obj);
    SQUnsignedInteger tag = inst->_class->_lockedTypeId;
    uint32_t lo = uint32_t(tag), hi = uint32_t(tag >> 32);
    uint32_t desc;
    if (tag && cache.w[0] == lo && (cache.w[1] & 0xFF) == (hi & 0xFF))
      desc = cache.w[1] >> 8;
    else
    {
      SQObjectPtr member;
      desc = 0;
      if (inst->_class->_members->Get(key, member) && sq_type(member) == OT_INTEGER)
      {
        desc = uint32_t(_integer(member)) & 0xFFFFFF;
        if (!is_get && !_isfield(member) && !_isnativefield(member))
          desc = 0;
      }
      cache.w[0] = lo;
      cache.w[1] = (desc << 8) | (hi & 0xFF);
      cache.store(cachep);
    }
    if (desc && (desc & MEMBER_KIND_MASK) == MEMBER_TYPE_FIELD)
    {
      // A plain field, the common case, is read or written in place.
      SQObjectPtr &field = inst->_values[desc & MEMBER_IDX_MASK];
      if (is_get)
      {
        STK(in._arg0) = sq_realval(field);
        if (sq_isimmutable(obj))
          STK(in._arg0)._flags |= SQOBJ_FLAG_IMMUTABLE;
      }
      else
        field = STK(in._arg3);
    }
    else if (desc)
    {
      SQObjectPtr member{SQInteger(desc)};
      if (is_get)
      {
        SQObjectPtr value;
        inst->GetMemberValue(member, value);
        STK(in._arg0) = value;
        if (sq_isimmutable(obj))
          STK(in._arg0)._flags |= SQOBJ_FLAG_IMMUTABLE;
      }
      else if (!inst->SetMemberValue(member, STK(in._arg3)))
      {
        RaiseError("type mismatch in native field assignment");
        return false;
      }
    }
    else
    {
      SQObjectPtr value;
      SQInteger r = is_get ? CallGetMetamethod(obj, key, value) : CallSetMetamethod(obj, key, STK(in._arg3));
      if (r == SQ_LOOKUP_MISSING)
        RaiseIdxError(key);
      if (r != SQ_LOOKUP_FOUND)
        return false;
      if (is_get)
      {
        STK(in._arg0) = value;
        if (sq_isimmutable(obj))
          STK(in._arg0)._flags |= SQOBJ_FLAG_IMMUTABLE;
      }
    }
    done = true;
  }
  if (!done)
  {
    if (is_get)
    {
      SQObjectPtr value;
      if (GetImpl(obj, key, value, SQ_LOOKUP_NO_DELEGATE) != SQ_LOOKUP_FOUND)
        return false;
      STK(in._arg0) = value;
    }
    else if (!Set(obj, key, STK(in._arg3)))
      return false;
  }
  if (!is_get && in._arg0 != 255)
    STK(in._arg0) = STK(in._arg3);
  return true;
}

bool SQVM::ArithGeneral(const SQInstruction &in)
{
  SQInteger op = in.op == OP_ADD ? '+' : in.op == OP_SUB ? '-' : in.op == OP_MUL ? '*' : '/';
  SQObjectPtr res;
  if (!ARITH_OP(op, res, STK(in._arg2), STK(in._arg1)))
    return false;
  STK(in._arg0) = res;
  return true;
}

template <bool debug_hook>
bool SQVM::ReturnGeneral(const SQInstruction &in, SQInteger &traps)
{
  // A trap left behind would later catch for the caller's frame and jump
  // into this function's code.
  for (; _current_frame->_trap_count > 0; _current_frame->_trap_count--, traps--)
    _traps.pop_back();
  if (_current_frame->_generator)
    _current_frame->_generator->Kill();
  return Return<debug_hook>(in._arg0, in._arg1, _temp_reg);
}

void SQVM::SuspendAfterNative(SQInteger target, SQInteger traps)
{
  _suspended = SQTrue;
  _suspended_target = target;
  _suspended_root = _current_frame->_is_root;
  _suspended_traps = traps;
}

bool SQVM::GetGeneral(const SQInstruction &in)
{
  SQObjectPtr key = in.op == OP_GETK ? _current_frame->_literals[in._arg1] : STK(in._arg1);
  SQUnsignedInteger flags = 0;
  if (!(in._arg3 & SQ_GET_FLAG_USE_DELEGATE))
    flags |= SQ_LOOKUP_NO_DELEGATE;
  if (in._arg3 & SQ_GET_FLAG_NULL_SAFE)
    flags |= SQ_LOOKUP_NO_ERROR;
  if (in._arg3 & SQ_GET_FLAG_DELEGATE_ONLY)
    flags |= SQ_LOOKUP_DELEGATE_ONLY;
  SQObjectPtr value;
  SQInteger r = GetImpl(STK(in._arg2), key, value, flags);
  if (r == SQ_LOOKUP_FOUND)
    STK(in._arg0) = value;
  else if (r == SQ_LOOKUP_FAILED || !(in._arg3 & SQ_GET_FLAG_NULL_SAFE))
    return false;
  else if (!(in._arg3 & SQ_GET_FLAG_KEEP_ON_MISSING))
    STK(in._arg0).Null();
  return true;
}

bool SQVM::SetGeneral(const SQInstruction &in)
{
  SQObjectPtr key = in.op == OP_SET    ? STK(in._arg1)
                    : in.op == OP_SETK ? _current_frame->_literals[in._arg1]
                                       : SQObjectPtr(SQInteger(in._arg1));
  if (!Set(STK(in._arg2), key, STK(in._arg3)))
    return false;
  if (in._arg0 != 255)
    STK(in._arg0) = STK(in._arg3);
  return true;
}

bool SQVM::CompoundAssign(const SQInstruction &in)
{
  SQInteger objreg = (SQUnsignedInteger32(in._arg1) >> 16) & 0xFFFF, valreg = SQUnsignedInteger32(in._arg1) & 0xFFFF;
  SQObjectPtr key = in.op == OP_COMPARITHK ? _current_frame->_literals[in._arg2] : STK(in._arg2);
  SQObjectPtr obj = STK(objreg), res;
  if (!CompoundMemberOp(in._arg3, res, obj, key, STK(valreg), false))
    return false;
  STK(in._arg0) = res;
  return true;
}

bool SQVM::StepMember(const SQInstruction &in)
{
  SQInteger incr = int8_t(in._arg3);
  SQObjectPtr obj = STK(in._arg1), key = STK(in._arg2), res;
  if (!CompoundMemberOp(incr < 0 ? '-' : '+', res, obj, key, SQObjectPtr(incr < 0 ? -incr : incr),
        in.op == OP_PINC))
    return false;
  STK(in._arg0) = res;
  return true;
}

bool SQVM::StepForeach(const SQInstruction &in, SQInteger &traps)
{
  SQObjectPtr container = STK(in._arg0);
  bool is_generator = sq_type(container) == OT_GENERATOR;
  bool first = in.op == OP_PREFOREACH;
  if (first)
  {
    STK(in._arg2).Null();
    STK(in._arg2 + 1).Null();
    STK(in._arg2 + 2).Null();
  }
  // A generator's next yield comes back to the loop's OP_POSTFOREACH:
  // the one after OP_PREFOREACH, or the one before the loop body.
  const SQInstruction *after = _current_frame->_ip;
  if (!first && is_generator)
    _current_frame->_ip = after + in._arg1 - 1;
  SQInt32 jump = 0;
  // The exit code must differ from the element (1) and resumption (0)
  // codes; the offset of OP_PREFOREACH skips at least two instructions.
  SQInt32 exitcode = first ? SQInt32(in._arg1) : 2;
  if (!FOREACH_OP(container, STK(in._arg2), STK(in._arg2 + 1), STK(in._arg2 + 2), exitcode, jump))
  {
    _current_frame->_ip = after;
    return false;
  }
  if (!first && !((jump == 0 && is_generator) || (jump != 0 && !is_generator)))
    sq_report_assert(__FILE__, __LINE__, "SQVM::StepForeach",
      "(tojump == 0 && isGenerator) || (tojump != 0 && !isGenerator)");
  if (jump == 0)
  {
    // A generator was resumed: its frame, with its traps, is the
    // current one.
    traps += _current_frame->_trap_count;
    return true;
  }
  if (first)
    _current_frame->_ip = &in + jump + 1; // 1 skips the OP_POSTFOREACH
  else if (jump == 1)
    _current_frame->_ip = &in + in._arg1 + 1;
  return true;
}

bool SQVM::CatchRaisedError(SQInteger &traps, SQBool raiseerror)
{
  SQObjectPtr currerror = _last_error;
  if (sq_type(_last_error_trace) == OT_NULL)
    for (SQInteger i = _frame_count - 1; i >= 0; i--)
    {
      const CallFrame &f = _frames[i];
      if (!f._is_root)
        continue;
      if (sq_type(f._closure) == OT_CLOSURE && (_closure(f._closure)->_function->_flags & SQ_FUNC_FLAG_ASYNC))
      {
        _last_error_trace = CaptureErrorTrace(this);
        break;
      }
      if (sq_type(currerror) == OT_NULL)
        break;
    }

  bool will_catch = false;
  for (SQInteger i = SQInteger(_traps.size()) - 1; i >= 0 && !will_catch; i--)
  {
    const SQObjectPtr &cls = _traps[i]._catch_class;
    will_catch = sq_type(cls) == OT_NULL || IsInstanceOf(currerror, _class(cls));
  }
  // An error that a nested execution has reported already, coming back
  // through the native that called it, is reported once, where it arose,
  // with every frame it passed still on the stack.
  bool reported = _reported_frames == _frame_count && sq_issame(_reported_error, currerror);
  _reported_frames = -1;
  if (!reported && (_sharedstate->_notify_all_exceptions || (!will_catch && raiseerror)) &&
      sq_type(currerror) != OT_NULL)
  {
    // The handler's own errors must not overwrite the trace meanwhile.
    Push(_last_error_trace);
    _last_error_trace.Null();
    CallErrorHandler(currerror, SQObjectPtr());
    _last_error_trace = _stack[_top - 1];
    Pop();
    reported = true;
  }
  if (reported)
    NoteReportedError(currerror);

  for (;;)
  {
    CallFrame *ci = _current_frame;
    bool caught = false;
    while (ci->_trap_count > 0)
    {
      ExceptionTrap &trap = _traps.back();
      const SQObjectPtr &cls = trap._catch_class;
      bool match = sq_type(cls) == OT_NULL || IsInstanceOf(currerror, _class(cls));
      if (match)
      {
        SQInteger throwtop = _top;
        ci->_ip = trap._handler_ip;
        _top = trap._stacksize;
        _stackbase = trap._base;
        _stack[_stackbase + trap._target] = currerror;
        for (SQInteger i = _top; i < throwtop; i++)
          _stack[i].Null();
      }
      _traps.pop_back();
      traps--;
      ci->_trap_count--;
      if (match)
      {
        _last_error_trace.Null();
        _reported_frames = -1; // a report made for it goes no further
        caught = true;
        break;
      }
    }
    if (caught)
      return true;
    if (_debug_hook_on)
      for (SQInt32 i = 0, n = ci->_call_count; i < n; i++)
        CallDebugHook('r');
    ci = _current_frame;
    bool root = ci->_is_root;
    if (ci->_generator)
      ci->_generator->Kill();
    LeaveFrame();
    if (root || !_current_frame)
    {
      _last_error = currerror;
      return false;
    }
  }
}

template <bool debug_hook>
bool SQVM::Execute(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, SQBool raiseerror,
  ExecutionType et)
{
  if (_get_thread_id)
  {
    if (_native_call_depth == 0)
      _owner_thread_id = _get_thread_id(this);
    else if (_owner_thread_id != _get_thread_id(this))
      sq_report_assert(__FILE__, __LINE__, "SQVM::Execute", "_current_thread == _get_current_thread_id_func()");
  }
  if (_native_call_depth + 1 > SQ_MAX_NATIVE_CALL_DEPTH)
    return RaiseError("Native stack overflow");
  _native_call_depth++;
  DepthCounterGuard depth_guard(_native_call_depth);

  SQInteger traps = 0;
  SQInteger nframes = _frame_count;
  // Results arrive in the scratch register, which the caller may have
  // passed as outres itself. The move hands the register's value to outres
  // and empties the register before outres's old value is released (its
  // release may run code that uses the register): written out here, since
  // each callback of a container method leaves this way and the general
  // move is not inlined.
  auto take_result = [this](SQObjectPtr &dest) __attribute__((always_inline)) {
    if (&dest != &_temp_reg)
    {
      SQObject old = dest;
      static_cast<SQObject &>(dest) = _temp_reg;
      memset(static_cast<void *>(&_temp_reg), 0, sizeof(SQObject));
      __Release(sq_type(old), old._unVal);
    }
  };
  // Leaving the invocation's root frame: the result goes to outres.
  auto finish_root = [&]() __attribute__((always_inline)) {
    if (traps != 0)
      sq_report_assert(__FILE__, __LINE__, "SQVM::Execute", "traps == 0");
    take_result(outres);
  };
  // The debug instance reports a line when it, the frame or the tail-call
  // count changes.
  SQInteger line_hint = 0, last_line = -1, last_frames = -1, last_calls = -1;
  // The instruction being run, the running frame's registers and literals,
  // kept here between instructions. They are taken again from the frame
  // record after anything that may change the frame or move the stack. The
  // record's _ip holds the instruction after `ip` (where the frame goes on);
  // it is brought up to date by every handler that may call out, fail or
  // read it (traces, errors, hooks, calls); the few that do none of this
  // skip it. The handlers read their operands through `ip`, so moving to
  // the next instruction is one step of it.
  const SQInstruction *ip = nullptr;
  SQObjectPtr *regs = nullptr;
  const SQObjectPtr *lits = nullptr;
  // The running closure's outer cells, which nested functions read in their
  // inner loops: taken at the frame's first use of one and kept, so that
  // reaching one is not three loads in a row. Null until then.
  SQObjectPtr *outers = nullptr;

  // A host call or a callback has its root frame open already: the most
  // frequent entries (ET_CONTINUE, ET_REPEAT) are tested first.
  if (et >= ET_CONTINUE) [[likely]]
    _current_frame->_is_root = true;
  else
    switch (et)
    {
    case ET_CALL:
      _temp_reg = closure; // keeps the callee alive while its frame opens
      if (!(!debug_hook && is_plain_call(_closure(_temp_reg), nargs)
              ? enter_script_frame(this, _closure(_temp_reg), stackbase, -1)
              : StartCall<debug_hook>(_closure(_temp_reg), -1, nargs, stackbase, false)))
      {
        if (!_current_frame && raiseerror)
          CallErrorHandler(_last_error, SQObjectPtr());
        return false;
      }
      if (_frame_count == nframes)
      {
        // A generator function: no frame runs, its generator is the result.
        take_result(outres);
        return true;
      }
      _current_frame->_is_root = true;
      break;
    case ET_RESUME_GENERATOR:
    case ET_RESUME_GENERATOR_THROW:
      // The root frame's result goes to outres, never to a register: outres
      // may lie anywhere, and the host's frame may be of any size.
      if (!_generator(closure)->Resume(this, SQInteger(-1)))
        return false;
      _current_frame->_is_root = true;
      traps += _current_frame->_trap_count;
      if (et == ET_RESUME_GENERATOR_THROW)
        goto exception_trap;
      break;
    case ET_RESUME_VM:
    case ET_RESUME_VM_THROW:
      traps = _suspended_traps;
      _current_frame->_is_root = _suspended_root != 0;
      _suspended = SQFalse;
      if (et == ET_RESUME_VM_THROW)
        goto exception_trap;
      break;
    case ET_CONTINUE:
    case ET_REPEAT: break;
    }

  for (;;)
  {
  next_instruction:
    if constexpr (debug_hook)
    {
      CallFrame *ci = _current_frame;
      if (_debug_hook_on && sq_type(ci->_closure) == OT_CLOSURE)
      {
        bool opens_entry = false;
        SQInteger line = _closure(ci->_closure)->_function->GetLine(ci->_ip, &line_hint, &opens_entry);
        if (line != last_line || _frame_count != last_frames || ci->_call_count != last_calls)
        {
          last_line = line;
          last_frames = _frame_count;
          last_calls = ci->_call_count;
          if (opens_entry)
            CallDebugHook('l', line);
        }
      }
    }

    {
      // Without the debug hook, each instruction jumps straight to the next
      // one's handler: one indirect branch per handler predicts far better
      // than the single one of a switch. The operands are read where they
      // are used, so that no handler pays for keeping all four.
      // Every byte value has an entry, so that dispatch needs no range
      // check: numbers outside the set go to the switch's default.
#define VM_HANDLER_ADDRESS(name, operands, traits) &&vm_##name,
#define VM_UNKNOWN_1 &&vm_not_an_opcode,
#define VM_UNKNOWN_4 VM_UNKNOWN_1 VM_UNKNOWN_1 VM_UNKNOWN_1 VM_UNKNOWN_1
#define VM_UNKNOWN_16 VM_UNKNOWN_4 VM_UNKNOWN_4 VM_UNKNOWN_4 VM_UNKNOWN_4
#define VM_UNKNOWN_64 VM_UNKNOWN_16 VM_UNKNOWN_16 VM_UNKNOWN_16 VM_UNKNOWN_16
      static_assert(SQ_OPCODE_COUNT + 64 + 64 + 16 + 16 + 16 + 1 == 256);
      static const void *const handlers[256] = {SQ_OPCODES(VM_HANDLER_ADDRESS) VM_UNKNOWN_64 VM_UNKNOWN_64
          VM_UNKNOWN_16 VM_UNKNOWN_16 VM_UNKNOWN_16 VM_UNKNOWN_1};
#undef VM_UNKNOWN_64
#undef VM_UNKNOWN_16
#undef VM_UNKNOWN_4
#undef VM_UNKNOWN_1
#undef VM_HANDLER_ADDRESS
      ip = _current_frame->_ip;
      regs = _stack._vals + _stackbase;
      lits = _current_frame->_literals;
      outers = nullptr;
#define _i_ (*ip)
#define arg0 SQInteger(ip->_arg0)
#define arg1 SQInteger(ip->_arg1)
#define arg2 SQInteger(ip->_arg2)
#define arg3 SQInteger(ip->_arg3)
#define SYNC_IP (_current_frame->_ip = ip + 1)
#define VM_LABEL(name) \
  vm_##name:           \
  SYNC_IP;
// A handler that calls nothing, cannot fail and reads no frame record:
// moves, loads, jumps and number arithmetic. Its slow paths sync first.
#define VM_LABEL_PURE(name) vm_##name:
#define VM_NEXT                                        \
  do                                                   \
  {                                                    \
    if constexpr (debug_hook)                          \
    {                                                  \
      SYNC_IP;                                         \
      goto next_instruction;                           \
    }                                                  \
    ip++;                                              \
    goto *handlers[ip->op];                            \
  } while (0)
// Dispatches the instruction ip points at: the first of a frame just
// entered, or the one a frame taken again resumes at.
#define VM_ENTER                                       \
  do                                                   \
  {                                                    \
    if constexpr (debug_hook)                          \
    {                                                  \
      _current_frame->_ip = ip;                        \
      goto next_instruction;                           \
    }                                                  \
    goto *handlers[ip->op];                            \
  } while (0)
#define VM_NEXT_SCOPED goto vm_dispatch
#define TARGET STK(arg0)
#define LITERAL(n) (lits[n])
// A jump moves the kept pointer; handlers that take the frame state again
// afterwards (VM_NEXT_SCOPED) bring the record along with JUMP_SYNC.
#define JUMP(n) (ip += (n))
#define JUMP_SYNC(n) (_current_frame->_ip = (ip += (n)) + 1)
// The register through the kept base: for handlers, or the parts of them,
// that call nothing that may move the stack before they use it.
#define REG(n) (regs[n])
#define REG_TARGET REG(arg0)
// The running closure's outer cells, through the kept pointer.
#define FRAME_OUTERS (outers ? outers : (outers = _closure(_current_frame->_closure)->_outervalues))
// Takes the frame state again after a change of frame or stack.
#define VM_RELOAD                     \
  do                                  \
  {                                   \
    ip = _current_frame->_ip;         \
    regs = _stack._vals + _stackbase; \
    lits = _current_frame->_literals; \
    outers = nullptr;                 \
  } while (0)

      // An entry, and every handler that goes on through the loop's head,
      // takes the table as the handlers do: the switch adds a range check
      // and a jump of its own.
      if constexpr (!debug_hook)
        goto *handlers[ip->op];
      switch (_i_.op)
      {
      case OP_NOP: VM_LABEL_PURE(OP_NOP) VM_NEXT;
      case OP_LOAD: VM_LABEL_PURE(OP_LOAD) copy_value(REG_TARGET, LITERAL(arg1)); VM_NEXT;
      case OP_LOAD_MOVE: VM_LABEL_PURE(OP_LOAD_MOVE)
        copy_value(REG_TARGET, LITERAL(arg1));
        copy_value(REG(arg2), REG(arg3));
        VM_NEXT;
      case OP_LOADINT: VM_LABEL_PURE(OP_LOADINT) store_int(REG_TARGET, SQInteger(SQInt32(arg1))); VM_NEXT;
      case OP_LOADFLOAT: VM_LABEL_PURE(OP_LOADFLOAT) store_float(REG_TARGET, _i_.floatB()); VM_NEXT;
      case OP_LOAD2: VM_LABEL_PURE(OP_LOAD2)
        copy_value(REG_TARGET, LITERAL(arg1));
        copy_value(REG(arg2), LITERAL(arg3));
        VM_NEXT;

      case OP_TAILCALL: VM_LABEL(OP_TAILCALL)
      {
        SQObjectPtr callee = STK(arg1);
        if (sq_type(callee) == OT_CLOSURE && !_closure(callee)->_function->IsGenerator())
        {
          // The closure that runs now lives on in the record only if the
          // record counts it: its caller's register is no longer its holder
          // once the new call replaces it.
          OwnClosure(*_current_frame);
          if (_open_outers)
            CloseOuters(_stackbase);
          // The arguments move down: their old slots are dead once the new
          // call replaces this one, and a move takes no reference.
          for (SQInteger i = 0; i < arg3; i++)
            STK(i).MoveAssign(STK(arg2 + i));
          SQInteger oldtop = _top;
          SQClosure *cl = _closure(callee);
          if (!debug_hook && is_plain_call(cl, arg3))
          {
            // The plain call reuses this frame and its record as StartCall
            // would: one more call on the record, the new closure's code.
            if (!EnterFrame(_stackbase, _stackbase + cl->_function->_stacksize, true))
              goto exception_trap;
            if (_top < oldtop)
              _top = oldtop;
            CallFrame *ci = _current_frame;
            ci->_closure.MoveAssign(callee);
            ci->_literals = cl->_function->_literals;
            ci->_ip = cl->_function->Instructions();
            VM_NEXT_SCOPED;
          }
          if (!StartCall<debug_hook>(_closure(callee), _current_frame->_target, arg3, _stackbase, true))
            goto exception_trap;
          if (_top < oldtop)
            _top = oldtop;
          VM_NEXT_SCOPED;
        }
      }
        [[fallthrough]];
      case OP_CALL: VM_LABEL_PURE(OP_CALL)
      case OP_NULLCALL: VM_LABEL(OP_NULLCALL)
      call_generic:
      {
        // A plain call of a script closure below the new frame: not copied.
        if (!debug_hook && sq_type(REG(arg1)) == OT_CLOSURE && arg1 < arg2 && is_plain_call(_closure(REG(arg1)), arg3))
        {
          SQFunctionProto *f = enter_plain_call(this, _i_);
          if (!f)
            goto exception_trap;
          ip = f->Instructions();
          regs = _stack._vals + _stackbase;
          lits = f->_literals;
          outers = nullptr;
          VM_ENTER;
        }
        if (sq_type(REG(arg1)) == OT_NATIVECLOSURE)
        {
          NativeCallEnd end = call_native_register(this, _i_, outres);
          if (end == NATIVE_RETURNED) [[likely]]
          {
            regs = _stack._vals + _stackbase; // the frame goes on; the stack may have moved
            VM_NEXT;
          }
          if (end == NATIVE_FAILED)
            goto exception_trap;
          if (end != NATIVE_SUSPENDED)
            VM_NEXT_SCOPED;
          SuspendAfterNative(arg0 == 255 ? -1 : arg0, traps);
          return true;
        }
        if (SQInteger entered = !debug_hook && sq_type(REG(arg1)) == OT_CLASS ? EnterPlainConstructor(_i_) : 0)
        {
          if (entered < 0)
            goto exception_trap;
          VM_NEXT_SCOPED;
        }
        if (!CallGeneral<debug_hook>(_i_))
          goto exception_trap;
        VM_NEXT_SCOPED;
      }

      case OP_FASTCALL: VM_LABEL(OP_FASTCALL)
      {
        SQObjectPtr callee = STK(arg1);
        if (sq_type(callee) != OT_NATIVECLOSURE || !(_nativeclosure(callee)->_flags & SQ_NC_FLAG_FASTCALL))
          goto call_generic;
        SQNativeClosure *nc = _nativeclosure(callee);
        SQInteger argbase = _stackbase + arg2;
        if (!CheckNativeParamTypes(nc, argbase, arg3))
          goto exception_trap;
        SQInteger oldtop = _top, oldbase = _stackbase;
        const SQObjectPtr *oldstack = _stack._vals;
        _stackbase = argbase;
        _top = argbase + arg3;
        _infastcall = true;
        SQInteger ret = nc->_function(this);
        _infastcall = false;
        SQInteger fasttop = _top;
        _top = oldtop;
        _stackbase = oldbase;
        if (_stack._vals != oldstack)
          sq_report_assert(__FILE__, __LINE__, "SQVM::Execute", "fastcall native must not reallocate the VM stack");
        SQInteger pushed_end = fasttop > oldtop ? fasttop : oldtop;
        if (ret < 0)
        {
          FailFastCall(nc, argbase + arg3, pushed_end, ret);
          goto exception_trap;
        }
        SQObjectPtr value;
        if (ret > 0)
          value = _stack[fasttop - 1];
        for (SQInteger i = argbase + arg3; i < fasttop; i++)
          _stack[i].Null();
        if (!CheckNativeReturnType(nc, sq_type(value), arg0 == 255))
          goto exception_trap;
        if (arg0 != 255)
          TARGET = value;
        VM_NEXT_SCOPED;
      }

      case OP_PREPCALLK: VM_LABEL_PURE(OP_PREPCALLK)
        // A method of an instance's class, or a method of an array or a
        // string (whose own members are numbers) from its type class, looked
        // up as the general read finds it; the receiver's copy keeps the
        // instance alive.
        if (sq_type(REG(arg2)) == OT_INSTANCE)
        {
          SQClass *cls = _instance(REG(arg2))->_class;
          const SQObjectPtr &name = LITERAL(arg1);
          const SQTable::_HashNode *n =
            sq_type(name) == OT_STRING ? cls->_members->GetStrKey(_string(name)) : cls->_members->_Get(name);
          if (n && sq_type(n->val) == OT_INTEGER && _ismethod(n->val))
          {
            bool immutable = sq_isimmutable(REG(arg2));
            copy_value(REG(arg3), REG(arg2));
            copy_value(REG_TARGET, cls->_methods[_member_idx(n->val)].val);
            if (immutable)
              REG_TARGET._flags |= SQOBJ_FLAG_IMMUTABLE;
            VM_NEXT;
          }
        }
        else if (sq_type(REG(arg2)) == OT_ARRAY || sq_type(REG(arg2)) == OT_STRING)
        {
          if (const SQObjectPtr *method = type_class_method(
                _sharedstate->_type_classes[sq_type(REG(arg2)) == OT_ARRAY ? SQ_BTC_ARRAY : SQ_BTC_STRING], LITERAL(arg1)))
          {
            bool immutable = sq_isimmutable(REG(arg2));
            copy_value(REG(arg3), REG(arg2));
            copy_value(REG_TARGET, *method);
            if (immutable)
              REG_TARGET._flags |= SQOBJ_FLAG_IMMUTABLE;
            VM_NEXT;
          }
        }
        SYNC_IP;
        goto prepare_call_general;
      case OP_PREPCALL: VM_LABEL(OP_PREPCALL)
        // An element of an array at an integer index in range, as the
        // general read gives it: the receiver is copied first, and it keeps
        // the array alive while the target is written.
        if (sq_type(REG(arg2)) == OT_ARRAY && sq_type(REG(arg1)) == OT_INTEGER)
        {
          SQArray *arr = _array(REG(arg2));
          SQInteger idx = _integer(REG(arg1));
          if (idx >= 0 && idx < arr->Size())
          {
            bool immutable = sq_isimmutable(REG(arg2));
            copy_value(REG(arg3), REG(arg2));
            copy_value(REG_TARGET, sq_realval(arr->_values[idx]));
            if (immutable)
              REG_TARGET._flags |= SQOBJ_FLAG_IMMUTABLE;
            VM_NEXT;
          }
        }
      prepare_call_general:
      {
        SQObjectPtr key = _i_.op == OP_PREPCALLK ? LITERAL(arg1) : STK(arg1);
        SQObjectPtr method;
        if (GetImpl(STK(arg2), key, method, 0) != SQ_LOOKUP_FOUND)
          goto exception_trap;
        STK(arg3) = STK(arg2);
        TARGET = method;
        VM_NEXT_SCOPED;
      }

      case OP_GETK: VM_LABEL_PURE(OP_GETK)
      case OP_GET: VM_LABEL_PURE(OP_GET)
      {
        // An array element at an integer index in range, a key a table
        // holds, or a table's method named with '$', from a register or a
        // literal, as the general read gives it; everything else, a miss
        // included, goes that way.
        const SQObjectPtr *element = nullptr;
        const SQObjectPtr &key = _i_.op == OP_GET ? REG(arg1) : LITERAL(arg1);
        if (arg3 & SQ_GET_FLAG_DELEGATE_ONLY)
        {
          if (sq_type(REG(arg2)) == OT_TABLE)
            element = type_class_method(_sharedstate->_type_classes[SQ_BTC_TABLE], key);
        }
        else if (sq_type(REG(arg2)) == OT_ARRAY)
          element = array_element_slot(_array(REG(arg2)), key);
        else if (sq_type(REG(arg2)) == OT_TABLE)
          if (const SQTable::_HashNode *n = _table(REG(arg2))->_Get(key))
            element = &n->val;
        if (element)
        {
          SQObject value = sq_realval(*element);
          if (sq_isimmutable(REG(arg2)))
            value._flags |= SQOBJ_FLAG_IMMUTABLE;
          copy_value(REG_TARGET, value);
          VM_NEXT;
        }
      }
        SYNC_IP;
        if (!GetGeneral(_i_))
          goto exception_trap;
        VM_NEXT_SCOPED;

      case OP_MOVE: VM_LABEL_PURE(OP_MOVE) copy_value(REG_TARGET, REG(arg1)); VM_NEXT;

      case OP_NEWSLOT: VM_LABEL_PURE(OP_NEWSLOT)
      case OP_NEWSLOTK: VM_LABEL(OP_NEWSLOTK)
      {
        SQObjectPtr key = _i_.op == OP_NEWSLOTK ? LITERAL(arg1) : STK(arg1);
        if (!NewSlot(STK(arg2), key, STK(arg3), false))
          goto exception_trap;
        if (arg0 != 255)
          TARGET = STK(arg3);
        VM_NEXT_SCOPED;
      }

      case OP_DELETE: VM_LABEL(OP_DELETE)
      {
        SQObjectPtr removed;
        if (!DeleteSlot(STK(arg1), STK(arg2), removed))
          goto exception_trap;
        TARGET = removed;
        VM_NEXT_SCOPED;
      }

      case OP_SET: VM_LABEL_PURE(OP_SET)
        if (sq_type(REG(arg2)) == OT_ARRAY && !sq_isimmutable(REG(arg2)))
          if (SQObjectPtr *element = array_element_slot(_array(REG(arg2)), REG(arg1)))
          {
            copy_value(*element, REG(arg3));
            if (arg0 != 255)
              TARGET = STK(arg3); // through STK: the old element's release may have run code
            VM_NEXT;
          }
        [[fallthrough]];
      case OP_SETK: VM_LABEL_PURE(OP_SETK)
      case OP_SETI: VM_LABEL_PURE(OP_SETI)
        SYNC_IP;
        if (!SetGeneral(_i_))
          goto exception_trap;
        VM_NEXT_SCOPED;

      // A plain field of an instance whose class layout the cache names,
      // read or written in place as below, without copying the receiver.
      case OP_GETK_CACHED: VM_LABEL_PURE(OP_GETK_CACHED)
        if (sq_type(REG(arg2)) == OT_INSTANCE)
        {
          SQInstance *inst = _instance(REG(arg2));
          SQUnsignedInteger idx;
          if (cached_field(ip + 1, inst->_class->_lockedTypeId, idx))
          {
            bool immutable = sq_isimmutable(REG(arg2));
            copy_value(REG_TARGET, sq_realval(inst->_values[idx]));
            if (immutable)
              REG_TARGET._flags |= SQOBJ_FLAG_IMMUTABLE;
            ip++; // past the cache word; the next handler that needs the frame's copy stores it
            VM_NEXT;
          }
        }
        else if (sq_type(REG(arg2)) == OT_TABLE)
          if (SQTable::_HashNode *n = layout_cached_node(_table(REG(arg2)), ip + 1, LITERAL(arg1)))
          {
            bool immutable = sq_isimmutable(REG(arg2));
            copy_value(REG_TARGET, sq_realval(n->val));
            if (immutable)
              REG_TARGET._flags |= SQOBJ_FLAG_IMMUTABLE;
            ip++; // past the cache word, as above
            VM_NEXT;
          }
        goto member_cached_general;
      case OP_SETK_CACHED: VM_LABEL_PURE(OP_SETK_CACHED)
        if (sq_type(REG(arg2)) == OT_INSTANCE && !sq_isimmutable(REG(arg2)))
        {
          SQInstance *inst = _instance(REG(arg2));
          SQUnsignedInteger idx;
          if (cached_field(ip + 1, inst->_class->_lockedTypeId, idx))
          {
            inst->_values[idx] = REG(arg3);
            if (arg0 != 255)
              copy_value(REG_TARGET, REG(arg3));
            ip++; // past the cache word, as above
            VM_NEXT;
          }
        }
        else if (sq_type(REG(arg2)) == OT_TABLE && !sq_isimmutable(REG(arg2)))
          if (SQTable::_HashNode *n = layout_cached_node(_table(REG(arg2)), ip + 1, LITERAL(arg1)))
          {
            n->val = REG(arg3);
            if (arg0 != 255)
              copy_value(REG_TARGET, REG(arg3));
            ip++; // past the cache word, as above
            VM_NEXT;
          }
      member_cached_general:
        SYNC_IP;
        if (!FinishMemberCached(_i_))
          goto exception_trap;
        JUMP_SYNC(1); // past the cache word
        VM_NEXT_SCOPED;

      case OP_EQ: VM_LABEL_PURE(OP_EQ)
      case OP_NE: VM_LABEL_PURE(OP_NE)
      {
        const SQObjectPtr &right = arg3 ? LITERAL(arg1) : REG(arg1);
        bool eq = IsEqual(REG(arg2), right);
        store_bool(REG_TARGET, _i_.op == OP_EQ ? eq : !eq);
        VM_NEXT;
      }

      // Two integers, and two floats, get a handler of their own for each
      // operator; every other case goes to ARITH_OP. Two floats are
      // computed in float: for these operators that rounds exactly as the
      // double computation of ARITH_OP does.
#define VM_NUM_ARITH(name, wrap_op, float_op)                                  \
  case name:                                                                   \
    VM_LABEL_PURE(name)                                                        \
    {                                                                          \
      const SQObjectPtr &a = REG(arg2);                                        \
      const SQObjectPtr &b = REG(arg1);                                        \
      SQUnsignedInteger32 both = SQUnsignedInteger32(sq_type(a)) & SQUnsignedInteger32(sq_type(b)); \
      if (both == OT_INTEGER) [[likely]]                                       \
      {                                                                        \
        store_int(REG_TARGET, wrap_op(_integer(a), _integer(b)));              \
        VM_NEXT;                                                               \
      }                                                                        \
      if (both == OT_FLOAT)                                                    \
      {                                                                        \
        store_float(REG_TARGET, _float(a) float_op _float(b));                 \
        VM_NEXT;                                                               \
      }                                                                        \
    }                                                                          \
    goto arith_general;
        VM_NUM_ARITH(OP_ADD, wrap_add, +)
        VM_NUM_ARITH(OP_SUB, wrap_sub, -)
        VM_NUM_ARITH(OP_MUL, wrap_mul, *)
#undef VM_NUM_ARITH
      // Division of numbers in its own handler, computed as ARITH_OP
      // computes it; a zero divisor or the one overflowing quotient goes
      // there for its error.
      case OP_DIV: VM_LABEL_PURE(OP_DIV)
      {
        const SQObjectPtr &a = REG(arg2);
        const SQObjectPtr &b = REG(arg1);
        SQUnsignedInteger32 both = SQUnsignedInteger32(sq_type(a)) & SQUnsignedInteger32(sq_type(b));
        if (both == OT_FLOAT)
        {
          if (_float(b) != 0)
          {
            store_float(REG_TARGET, _float(a) / _float(b));
            VM_NEXT;
          }
        }
        else if (both == OT_INTEGER)
        {
          SQInteger x = _integer(a), y = _integer(b);
          if (y != 0 && (y != -1 || x != INT64_MIN))
          {
            store_int(REG_TARGET, x / y);
            VM_NEXT;
          }
        }
        else if (both == SQOBJECT_NUMERIC) // an integer and a float
        {
          double y = AsDouble(b);
          if (y != 0)
          {
            store_float(REG_TARGET, SQFloat(AsDouble(a) / y));
            VM_NEXT;
          }
        }
      }
      arith_general:
        SYNC_IP;
        if (!ArithGeneral(_i_))
          goto exception_trap;
        VM_NEXT_SCOPED;

      case OP_ADDI: VM_LABEL_PURE(OP_ADDI)
      {
        const SQObjectPtr &a = REG(arg2);
        SQInteger imm = SQInt32(arg1);
        if (sq_type(a) == OT_INTEGER)
          store_int(REG_TARGET, wrap_add(_integer(a), imm));
        else if (sq_type(a) == OT_FLOAT) // in double, the constant exact, as ARITH_OP adds
          store_float(REG_TARGET, SQFloat(double(_float(a)) + double(imm)));
        else
        {
          SYNC_IP;
          SQObjectPtr res;
          bool sub = arg3 == 1;
          if (!ARITH_OP(sub ? '-' : '+', res, a, SQObjectPtr(sub ? -imm : imm)))
            goto exception_trap;
          TARGET = res;
          VM_NEXT_SCOPED;
        }
        VM_NEXT;
      }

      case OP_MOD: VM_LABEL_PURE(OP_MOD)
        // Integers by a nonzero divisor, with the general rule for -1.
        if ((SQUnsignedInteger32(sq_type(REG(arg2))) & SQUnsignedInteger32(sq_type(REG(arg1)))) == OT_INTEGER &&
            _integer(REG(arg1)) != 0)
        {
          SQInteger x = _integer(REG(arg2)), y = _integer(REG(arg1));
          store_int(REG_TARGET, y == -1 ? 0 : x % y);
          VM_NEXT;
        }
        [[fallthrough]];
      case OP_BITW: VM_LABEL(OP_BITW)
      {
        SQObjectPtr res;
        bool ok = _i_.op == OP_MOD ? ARITH_OP('%', res, STK(arg2), STK(arg1)) : BW_OP(arg3, res, STK(arg2), STK(arg1));
        if (!ok)
          goto exception_trap;
        TARGET = res;
        VM_NEXT_SCOPED;
      }

      case OP_RETURN: VM_LABEL_PURE(OP_RETURN)
        if (!debug_hook && _current_frame->_trap_count == 0 && !_current_frame->_generator)
        {
          // No trap or generator to take down: the value goes to the
          // caller's slot, or out through the scratch register from a root
          // frame that names none, and the frame goes as LeaveFrame takes it
          // down.
          CallFrame *ci = _current_frame;
          bool root = ci->_is_root;
          SQObjectPtr *dest = ci->_target != -1 ? &regs[ci->_target - ci->_prev_base] : root ? &_temp_reg : nullptr;
          if (dest)
          {
            if (arg0 != 255)
              copy_value(*dest, REG(arg1));
            else
              dest->Null();
          }
          // A repeated call runs its frame again, unless a tail call has put
          // another closure in it.
          if (root && et == ET_REPEAT && ci->_call_count == 1)
            ClearKeptFrame();
          else
            LeaveFrame();
          if (root)
          {
            finish_root();
            return true;
          }
          VM_RELOAD;
          VM_ENTER;
        }
        SYNC_IP;
        if (ReturnGeneral<debug_hook>(_i_, traps))
        {
          finish_root();
          return true;
        }
        VM_NEXT_SCOPED;

      case OP_LOADNULLS: VM_LABEL_PURE(OP_LOADNULLS)
        for (SQInteger n = arg1 - 1; n >= 0; n--)
          STK(arg0 + n).Null();
        VM_NEXT;
      case OP_LOADROOT: VM_LABEL_PURE(OP_LOADROOT) TARGET = _root_table; VM_NEXT;
      case OP_LOADBOOL: VM_LABEL_PURE(OP_LOADBOOL) store_bool(REG_TARGET, arg1 != 0); VM_NEXT;
      case OP_MOVE2: VM_LABEL_PURE(OP_MOVE2)
        copy_value(REG_TARGET, REG(arg1));
        copy_value(REG(arg2), REG(arg3));
        VM_NEXT;
      case OP_JMP: VM_LABEL_PURE(OP_JMP) JUMP(arg1); VM_NEXT;

      // Integer against integer, as sq_cmp_mask orders them, in handlers of
      // their own; everything else goes through the shared one.
#define VM_INT_JUMP(x, y, offset)   \
  do                                \
  {                                 \
    if (int_jump_taken(x, y, arg3)) \
      JUMP(offset);                 \
    VM_NEXT;                        \
  } while (0)
      case OP_JCMP: VM_LABEL_PURE(OP_JCMP)
        if ((SQUnsignedInteger32(sq_type(REG(arg2))) & SQUnsignedInteger32(sq_type(REG(arg0)))) == OT_INTEGER)
          VM_INT_JUMP(_integer(REG(arg2)), _integer(REG(arg0)), arg1);
        goto compare_jump_general;
      case OP_JCMPI: VM_LABEL_PURE(OP_JCMPI)
        if (sq_type(REG(arg2)) == OT_INTEGER)
          VM_INT_JUMP(_integer(REG(arg2)), SQInteger(SQInt32(arg1)), int8_t(arg0));
        goto compare_jump_general;
#undef VM_INT_JUMP
      case OP_JCMPF: VM_LABEL_PURE(OP_JCMPF)
      case OP_JCMPK: VM_LABEL_PURE(OP_JCMPK)
      compare_jump_general:
      {
        const SQObjectPtr &left = REG(arg2);
        SQInteger mask = 0, offset = arg1;
        bool numeric;
        switch (_i_.op)
        {
        case OP_JCMP: numeric = sq_cmp_mask(left, REG(arg0), mask); break;
        case OP_JCMPK: numeric = sq_cmp_mask(left, LITERAL(arg0), mask); break;
        case OP_JCMPI:
          offset = int8_t(arg0);
          numeric = sq_cmp_mask_int(left, SQInt32(arg1), mask);
          break;
        default:
          offset = int8_t(arg0);
          numeric = sq_cmp_mask_float(left, _i_.floatB(), mask);
          break;
        }
        // Only a comparison that is not between numbers needs the right
        // operand as a value of its own.
        if (!numeric)
        {
          SYNC_IP;
          SQObjectPtr right = _i_.op == OP_JCMP    ? REG(arg0)
                              : _i_.op == OP_JCMPK ? LITERAL(arg0)
                              : _i_.op == OP_JCMPI ? SQObjectPtr(SQInteger(SQInt32(arg1)))
                                                   : SQObjectPtr(_i_.floatB());
          SQInteger r;
          if (sq_type(left) == OT_NULL || sq_type(right) == OT_NULL) // null orders first, with no metamethod
            r = sq_type(left) == sq_type(right) ? 0 : sq_type(left) == OT_NULL ? -1 : 1;
          else if (!ObjCmp(left, right, r))
            goto exception_trap;
          mask = cmp_mask_of(r);
        }
        if (mask & jump_outcomes.bits[arg3])
          JUMP(offset);
        VM_NEXT;
      }

      case OP_JZ: VM_LABEL_PURE(OP_JZ)
        if (IsFalse(REG(arg0)) == (arg2 == 0))
          JUMP(arg1);
        VM_NEXT;

      case OP_SETOUTER: VM_LABEL_PURE(OP_SETOUTER)
      {
        SQObjectPtr &cell = FRAME_OUTERS[arg1];
        copy_value(sq_type(cell) == OT_OUTER ? *_outer(cell)->_valptr : cell, STK(arg2));
        if (arg0 != 255)
          copy_value(TARGET, STK(arg2));
        VM_NEXT;
      }
      case OP_GETOUTER: VM_LABEL_PURE(OP_GETOUTER)
      {
        const SQObjectPtr &cell = FRAME_OUTERS[arg1];
        copy_value(REG_TARGET, sq_type(cell) == OT_OUTER ? *_outer(cell)->_valptr : cell);
        if (arg2 != 0)
          copy_value(REG(arg2), REG(arg3));
        VM_NEXT;
      }

      case OP_NEWOBJ: VM_LABEL(OP_NEWOBJ)
        switch (arg3)
        {
        case 0: TARGET = SQTable::Create(_sharedstate, arg1); break;
        case 1:
        {
          // An empty literal allocates nothing until its first append.
          SQArray *arr = SQArray::Create(_sharedstate, 0);
          arr->Reserve(arg1);
          TARGET = arr;
          break;
        }
        case 2:
        {
          SQObjectPtr cls;
          if (!CLASS_OP(cls, SQInt32(arg1)))
            goto exception_trap;
          TARGET = cls;
          break;
        }
        default: sq_report_assert(__FILE__, __LINE__, "SQVM::Execute", "0"); break;
        }
        VM_NEXT;

      case OP_APPENDARRAY: VM_LABEL(OP_APPENDARRAY)
      {
        SQObjectPtr val;
        switch (arg2)
        {
        case 0: val = STK(arg1); break;
        case 1: val = LITERAL(arg1); break;
        case 2: val = SQInteger(SQInt32(arg1)); break;
        case 3: val = _i_.floatB(); break;
        case 4: val = arg1 != 0; break;
        default:
          sq_report_assert(__FILE__, __LINE__, "SQVM::Execute", "0");
          val = SQInteger(0);
          break;
        }
        _array(TARGET)->Append(val);
        VM_NEXT_SCOPED;
      }

      case OP_SPREAD: VM_LABEL(OP_SPREAD)
        if (!SPREAD_OP(TARGET, STK(arg1), arg2))
          goto exception_trap;
        VM_NEXT;

      case OP_COMPARITH: VM_LABEL_PURE(OP_COMPARITH)
      case OP_COMPARITHK: VM_LABEL_PURE(OP_COMPARITHK)
      {
        // A number field of an instance, element of an array or slot of a
        // table updated by a number: the slot is changed in place, computed
        // as CompoundMemberOp computes it.
        const SQObjectPtr &key = _i_.op == OP_COMPARITHK ? LITERAL(arg2) : REG(arg2);
        SQObjectPtr *slot = compound_slot(REG((SQUnsignedInteger32(arg1) >> 16) & 0xFFFF), key);
        if (slot && compound_number_in_place(*slot, REG(SQUnsignedInteger32(arg1) & 0xFFFF), arg3))
        {
          copy_value(REG_TARGET, *slot);
          VM_NEXT;
        }
        SYNC_IP;
        if (!CompoundAssign(_i_))
          goto exception_trap;
        VM_NEXT_SCOPED;
      }

      case OP_INC: VM_LABEL_PURE(OP_INC)
      case OP_PINC: VM_LABEL(OP_PINC)
      {
        // An integer field, element or table slot, stepped in place as
        // CompoundMemberOp steps it: the old value as read, the new one
        // plain. The slot first: the target may hold the container's last
        // reference.
        SQObjectPtr *slot = compound_slot(REG(arg1), REG(arg2));
        if (slot && sq_type(*slot) == OT_INTEGER)
        {
          SQObject old = *slot;
          SQInteger now = wrap_add(_integer(old), int8_t(arg3));
          set_int_in_place(*slot, now);
          if (_i_.op == OP_PINC)
            copy_value(REG_TARGET, old);
          else
            store_int(REG_TARGET, now);
          VM_NEXT;
        }
        if (!StepMember(_i_))
          goto exception_trap;
        VM_NEXT_SCOPED;
      }

      case OP_INCL: VM_LABEL_PURE(OP_INCL)
      {
        SQObjectPtr &local = REG(arg1);
        SQInteger incr = int8_t(arg3);
        if (sq_type(local) == OT_INTEGER)
          set_int_in_place(local, wrap_add(_integer(local), incr));
        else if (sq_type(local) == OT_FLOAT)
          set_float_in_place(local, SQFloat(double(_float(local)) + double(incr)));
        else
        {
          SYNC_IP;
          SQObjectPtr res;
          if (!ARITH_OP(incr < 0 ? '-' : '+', res, local, SQObjectPtr(incr < 0 ? -incr : incr)))
            goto exception_trap;
          STK(arg1) = res;
        }
        VM_NEXT;
      }

      case OP_PINCL: VM_LABEL_PURE(OP_PINCL)
      {
        SQInteger incr = int8_t(arg3);
        SQObjectPtr &local = REG(arg1);
        // The local first and the target last: nothing is then kept across
        // the release a counted target may need. A target that is the local
        // itself ends with the new value, so it goes the general way.
        if (sq_type(local) == OT_INTEGER && arg0 != arg1)
        {
          SQInteger old = _integer(local);
          set_int_in_place(local, wrap_add(old, incr));
          store_int(REG_TARGET, old);
          VM_NEXT;
        }
        SYNC_IP;
        // Straight into the target: one that is the local itself ends with
        // the new value.
        if (!PostIncLocal(incr < 0 ? '-' : '+', TARGET, STK(arg1), SQObjectPtr(incr < 0 ? -incr : incr)))
          goto exception_trap;
        VM_NEXT_SCOPED;
      }

      case OP_CMP: VM_LABEL_PURE(OP_CMP)
      {
        SQInteger mask;
        if (sq_cmp_mask(REG(arg2), REG(arg1), mask))
        {
          if (arg3 == SQ_CMP_THREE_WAY)
            store_int(REG_TARGET, mask == SQ_CMPMASK_LESS ? -1 : mask == SQ_CMPMASK_EQUAL ? 0 : 1);
          else
            store_bool(REG_TARGET, (mask & arg3) != 0);
          VM_NEXT;
        }
        SYNC_IP;
        SQObjectPtr res;
        if (!CMP_OP(arg3, STK(arg2), STK(arg1), res))
          goto exception_trap;
        TARGET = res;
        VM_NEXT_SCOPED;
      }

      case OP_EXISTS: VM_LABEL(OP_EXISTS)
      {
        if (sq_type(REG(arg1)) == OT_TABLE)
        {
          store_bool(REG_TARGET, _table(REG(arg1))->_Get(REG(arg2)) != nullptr);
          VM_NEXT;
        }
        SQObjectPtr ignored;
        TARGET = GetImpl(STK(arg1), STK(arg2), ignored, SQ_LOOKUP_NO_ERROR | SQ_LOOKUP_NO_DELEGATE) == SQ_LOOKUP_FOUND;
        VM_NEXT_SCOPED;
      }

      case OP_INSTANCEOF: VM_LABEL(OP_INSTANCEOF)
        if (sq_type(STK(arg1)) != OT_CLASS)
        {
          RaiseError("cannot apply instanceof between a %s and a %s", GetTypeName(STK(arg1)), GetTypeName(STK(arg2)));
          goto exception_trap;
        }
        TARGET = IsInstanceOf(STK(arg2), _class(STK(arg1)));
        VM_NEXT;

      case OP_AND: VM_LABEL_PURE(OP_AND)
        if (IsFalse(REG(arg2)))
        {
          copy_value(REG_TARGET, REG(arg2));
          JUMP(arg1);
        }
        VM_NEXT;
      case OP_OR: VM_LABEL_PURE(OP_OR)
        if (!IsFalse(REG(arg2)))
        {
          copy_value(REG_TARGET, REG(arg2));
          JUMP(arg1);
        }
        VM_NEXT;

      case OP_NEG: VM_LABEL(OP_NEG)
      {
        SQObjectPtr res;
        if (!NEG_OP(res, STK(arg1)))
          goto exception_trap;
        TARGET = res;
        VM_NEXT_SCOPED;
      }
      case OP_NOT: VM_LABEL_PURE(OP_NOT) store_bool(REG_TARGET, IsFalse(REG(arg1))); VM_NEXT;
      case OP_BWNOT: VM_LABEL(OP_BWNOT)
        if (sq_type(STK(arg1)) != OT_INTEGER)
        {
          RaiseError("attempt to perform a bitwise op on a %s", GetTypeName(STK(arg1)));
          goto exception_trap;
        }
        TARGET = SQInteger(~SQUnsignedInteger(_integer(STK(arg1))));
        VM_NEXT;

      case OP_CLOSURE: VM_LABEL(OP_CLOSURE)
      {
        SQFunctionProto *f = _closure(_current_frame->_closure)->_function;
        SQObjectPtr res;
        if (!CLOSURE_OP(res, _funcproto(f->_functions[arg1])))
          goto exception_trap;
        TARGET = res;
        VM_NEXT_SCOPED;
      }

      case OP_YIELD: VM_LABEL(OP_YIELD)
      {
        SQGenerator *gen = _current_frame->_generator;
        if (!gen)
        {
          RaiseError("trying to yield a '%s', only generator can be yielded", GetTypeName(_current_frame->_closure));
          goto exception_trap;
        }
        // A valueless yield has no register at all: slot 0 is the receiver.
        bool has_value = arg1 != 255;
        SQObjectPtr yielded;
        if (has_value)
          yielded = STK(arg1);
        if (_open_outers)
          CloseOuters(_stackbase);
        if (!gen->Yield(this, arg1))
          goto exception_trap;
        traps -= _current_frame->_trap_count;
        if (has_value)
          STK(arg1) = yielded;
        if (Return<debug_hook>(has_value ? arg0 : 255, has_value ? arg1 : 0, _temp_reg))
        {
          finish_root();
          return true;
        }
        VM_NEXT_SCOPED;
      }

      case OP_RESUME: VM_LABEL(OP_RESUME)
      {
        if (sq_type(STK(arg1)) != OT_GENERATOR)
        {
          RaiseError("trying to resume a '%s', only generator can be resumed", GetTypeName(STK(arg1)));
          goto exception_trap;
        }
        SQObjectPtr gen = STK(arg1);
        if (!_generator(gen)->Resume(this, TARGET))
          goto exception_trap;
        traps += _current_frame->_trap_count;
        VM_NEXT_SCOPED;
      }

      case OP_FOREACH: VM_LABEL_PURE(OP_FOREACH)
      {
        // The next element of a mutable array, stepped as the general path
        // steps it but without its copy of the container; the end of the
        // array and every other container go there.
        const SQObjectPtr &container = REG(arg0);
        SQObjectPtr &iterator = REG(arg2 + 2);
        if (sq_type(container) == OT_ARRAY && sq_type(iterator) == OT_INTEGER && !sq_isimmutable(container))
        {
          SQArray *arr = _array(container);
          SQInteger idx = _integer(iterator);
          if (idx >= 0 && idx < arr->Size())
          {
            store_int(REG(arg2), idx);
            copy_value(REG(arg2 + 1), sq_realval(arr->_values[idx]));
            set_int_in_place(REG(arg2 + 2), idx + 1);
            JUMP(arg1);
            VM_NEXT;
          }
        }
      }
        goto foreach_general;
      case OP_PREFOREACH: VM_LABEL_PURE(OP_PREFOREACH)
      foreach_general:
        SYNC_IP;
        if (!StepForeach(_i_, traps))
          goto exception_trap;
        VM_NEXT_SCOPED;

      case OP_POSTFOREACH: VM_LABEL(OP_POSTFOREACH)
        if (sq_type(STK(arg0)) != OT_GENERATOR)
          sq_report_assert(__FILE__, __LINE__, "SQVM::Execute", "sq_type(STK(arg0)) == OT_GENERATOR");
        else if (_generator(STK(arg0))->_state == eDead)
          JUMP(arg1);
        VM_NEXT;

      case OP_CLONE: VM_LABEL_PURE(OP_CLONE)
      case OP_TYPEOF: VM_LABEL(OP_TYPEOF)
      {
        SQObjectPtr res;
        if (!(_i_.op == OP_CLONE ? Clone(STK(arg1), res) : TypeOf(STK(arg1), res)))
          goto exception_trap;
        TARGET = res;
        VM_NEXT_SCOPED;
      }

      case OP_PUSHTRAP: VM_LABEL(OP_PUSHTRAP)
      {
        SQObjectPtr cls;
        if (arg3)
        {
          cls = STK(arg2);
          if (sq_type(cls) != OT_CLASS)
          {
            RaiseError("catch type must be a class, got %s", GetTypeName(cls));
            goto exception_trap;
          }
        }
        _traps.push_back(ExceptionTrap(_top, _stackbase, _current_frame->_ip + arg1, arg0, cls));
        traps++;
        _current_frame->_trap_count++;
        VM_NEXT_SCOPED;
      }
      case OP_POPTRAP: VM_LABEL(OP_POPTRAP)
        for (SQInteger i = 0; i < arg0; i++)
        {
          _traps.pop_back();
          traps--;
          _current_frame->_trap_count--;
        }
        VM_NEXT;

      case OP_THROW: VM_LABEL(OP_THROW)
        RaiseErrorValue(STK(arg0));
        goto exception_trap;

      case OP_NEWSLOTA: VM_LABEL(OP_NEWSLOTA)
        if (!NewSlot(STK(arg1), STK(arg2), STK(arg3), (arg0 & 2) != 0))
          goto exception_trap;
        VM_NEXT;

      case OP_CLOSE: VM_LABEL(OP_CLOSE)
        if (_open_outers)
          CloseOuters(_stackbase + arg1);
        VM_NEXT;

      case OP_NULLCOALESCE: VM_LABEL_PURE(OP_NULLCOALESCE)
        if (sq_type(STK(arg2)) != OT_NULL)
        {
          TARGET = STK(arg2);
          JUMP(arg1);
        }
        VM_NEXT;

      case OP_LOADCALLEE: VM_LABEL_PURE(OP_LOADCALLEE)
        copy_value(REG_TARGET, _current_frame->_closure);
        if (arg2 != 0)
          copy_value(REG(arg2), REG(arg3));
        VM_NEXT;

      case OP_SETCLASSDOC: VM_LABEL(OP_SETCLASSDOC)
        if (sq_type(TARGET) != OT_CLASS)
        {
          RaiseError("class docstring target is not a class");
          goto exception_trap;
        }
        _class(TARGET)->SetDocStringId(SQUnsignedInteger32(arg1) & 0xFFFFFFu);
        VM_NEXT;

      case OP_CHECKTYPE: VM_LABEL(OP_CHECKTYPE)
      {
        SQUnsignedInteger32 mask = SQUnsignedInteger32(arg1);
        if (!sq_type_fits_mask(mask, sq_type(TARGET)))
        {
          SQChar expected[MASK_TEXT_SIZE];
          sq_stringify_type_mask(expected, MASK_TEXT_SIZE, mask);
          RaiseError("type '%s' differs from the declared type '%s'", GetTypeName(TARGET), expected);
          goto exception_trap;
        }
        VM_NEXT;
      }

      default: // not an opcode of this set
      vm_not_an_opcode:
        SYNC_IP;
        goto next_instruction;
      // Handlers that hold counted values leave their scope first, so that
      // the values are released, and dispatch from here.
    vm_dispatch:
      VM_RELOAD;
      VM_ENTER;
      }
    }
#undef TARGET
#undef LITERAL
#undef JUMP
#undef JUMP_SYNC
#undef REG
#undef REG_TARGET
#undef FRAME_OUTERS
#undef VM_RELOAD
#undef VM_NEXT
#undef VM_NEXT_SCOPED
#undef VM_LABEL
#undef VM_LABEL_PURE
#undef SYNC_IP
#undef arg3
#undef arg2
#undef arg1
#undef arg0
#undef _i_

  exception_trap:
    if (!CatchRaisedError(traps, raiseerror))
      return false;
  }
}

template bool SQVM::Execute<false>(SQObjectPtr &, SQInteger, SQInteger, SQObjectPtr &, SQBool, ExecutionType);
template bool SQVM::Execute<true>(SQObjectPtr &, SQInteger, SQInteger, SQObjectPtr &, SQBool, ExecutionType);
template bool SQVM::StartCall<false>(SQClosure *, SQInteger, SQInteger, SQInteger, bool);
template bool SQVM::StartCall<true>(SQClosure *, SQInteger, SQInteger, SQInteger, bool);
template bool SQVM::Return<false>(SQInteger, SQInteger, SQObjectPtr &);
template bool SQVM::Return<true>(SQInteger, SQInteger, SQObjectPtr &);
template bool SQVM::ReturnGeneral<false>(const SQInstruction &, SQInteger &);
template bool SQVM::ReturnGeneral<true>(const SQInstruction &, SQInteger &);
