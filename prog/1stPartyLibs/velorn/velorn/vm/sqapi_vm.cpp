// VM lifecycle and memory: opening and closing a VM family, threads, the
// VM's state, the thread check, the allocator, the scratch pad, the
// collector and the async runtime.
#include "sqapiutil.h"
#include "sqasync.h"
#include "sqmem.h"

// Creates and tears down a family of VMs that share one SQSharedState and one allocation context,
// and forwards the remaining calls to that state, the VM or the async runtime. Opening builds the
// context, then the shared state, then the root VM; a failure at either Init unwinds in reverse
// and gives null. Threads made later join the same shared state, so the scratch pad, the random
// state and the async runtime are common to the family. Closing through one VM therefore ends them
// all.
HSQUIRRELVM sq_open(SQInteger initialstacksize)
{
  SQAllocContext ctx = nullptr;
  sq_vm_create_alloc_context(&ctx);
  SQSharedState *ss = sq_vm_new<SQSharedState>(ctx, ctx);
  SQVM *v = nullptr;
  if (ss->Init(nullptr))
  {
    v = sq_vm_new<SQVM>(ctx, ss);
    ss->_root_vm = v;
    sq_vm_assign_to_alloc_context(ctx, v);
    if (!v->Init(nullptr, initialstacksize))
      v = nullptr;
  }
  if (!v)
  {
    ss->_root_vm.Null();
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
  }
  return v;
}

// The local `thread` owns the new VM until the push, so a failed Init releases it on return. On
// success the friend's stack holds it; the returned pointer adds no reference, so the host must
// keep the thread referenced for as long as it uses the pointer.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize)
{
  SQSharedState *ss = friendvm->_sharedstate;
  SQObjectPtr thread(sq_vm_new<SQVM>(ss->_alloc_ctx, ss));
  SQVM *v = _thread(thread);
  if (!v->Init(friendvm, initialstacksize))
    return nullptr;
  friendvm->Push(thread);
  return v;
}

void sq_close(HSQUIRRELVM v)
{
  SQSharedState *ss = v->_sharedstate;
  // Read now, because the context is still needed after the shared state that stores it has been
  // deleted.
  SQAllocContext ctx = ss->_alloc_ctx;
  // The runtime's last callbacks and reports still need a working VM.
  sqasync::destroy_runtime(ss);
  _thread(ss->_root_vm)->Finalize();
  sq_vm_delete(ctx, ss);
  sq_vm_destroy_alloc_context(&ctx);
}

SQInteger sq_getvmstate(HSQUIRRELVM v)
{
  // Checked first: a suspended VM reports as suspended whether or not it has a current frame.
  if (v->_suspended)
    return SQ_VMSTATE_SUSPENDED;
  return v->_current_frame ? SQ_VMSTATE_RUNNING : SQ_VMSTATE_IDLE;
}

SQBool sq_canaccessfromthisthread(HSQUIRRELVM v)
{
  // Thread ids are compared only inside a native call and with a getter installed; otherwise
  // access is granted.
  if (v->_native_call_depth == 0 || !v->_get_thread_id)
    return SQTrue;
  return v->_get_thread_id(v) == v->_owner_thread_id ? SQTrue : SQFalse;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreign_ptr = p; }

SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreign_ptr; }

SQAllocContext sq_getallocctx(HSQUIRRELVM v) { return v->_sharedstate->_alloc_ctx; }

void *sq_malloc(SQAllocContext ctx, SQUnsignedInteger size) { return sq_vm_malloc(ctx, size); }

void *sq_realloc(SQAllocContext ctx, void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize)
{
  return sq_vm_realloc(ctx, p, oldsize, newsize);
}

void sq_free(SQAllocContext ctx, void *p, SQUnsignedInteger size) { sq_vm_free(ctx, p, size); }

SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) { return v->_sharedstate->GetScratchPad(minsize); }

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return v->_sharedstate->CollectGarbage(v); }

SQRESULT sq_resurrectunreachable(HSQUIRRELVM v)
{
  v->_sharedstate->ResurrectUnreachable(v);
  return SQ_OK;
}

void sq_setthreadidgetter(HSQUIRRELVM v, SQGETTHREADID getter) { v->_get_thread_id = getter; }

HSQUIRRELVM sq_getrootvm(HSQUIRRELVM v) { return _thread(_ss(v)->_root_vm); }

SQInt32 sq_sethugeallocthreshold(SQInt32 threshold) { return sqmem_set_huge_alloc_threshold(threshold); }

void sq_sethugealloccallback(SQHugeAllocCallback cb) { sqmem_set_huge_alloc_callback(cb); }

SQBool sq_async_open(HSQUIRRELVM v) { return sqasync::bind_runtime(v); }

void sq_async_close(HSQUIRRELVM v) { sqasync::destroy_runtime(_ss(v)); }

SQRESULT sq_async_newfuture(HSQUIRRELVM v, HSQOBJECT *out) { return sqasync::future_create(v, out); }

SQRESULT sq_async_resolvefuture(HSQUIRRELVM v, const HSQOBJECT *future, const HSQOBJECT *value)
{
  return sqasync::future_resolve(v, future, value);
}

SQRESULT sq_async_post(HSQUIRRELVM v, SQASYNCPOSTED fn, void *ctx) { return sqasync::post_from_any_thread(v, fn, ctx); }

SQInteger sq_async_processpending(HSQUIRRELVM v, SQInteger maxcount) { return sqasync::process_pending(v, maxcount); }

void sq_async_beginshutdown(HSQUIRRELVM v) { sqasync::begin_shutdown(v); }

SQInt32 sq_getrandomstate(HSQUIRRELVM v) { return v->_sharedstate->_rand_state; }

void sq_setrandomstate(HSQUIRRELVM v, SQInt32 state) { v->_sharedstate->_rand_state = state; }

SQUnsignedInteger32 sq_newrandomseed() { return GenerateRandomSeed(); }
