// A shared state on its own allocation context, created and destroyed the
// way the VM's open and close do it, for tests of the object model.
#pragma once

#include <sqstate.h>
#include <sqvm.h>
#include <gtest/gtest.h>

struct SharedStateHolder
{
  SQAllocContext ctx = nullptr;
  SQSharedState *ss = nullptr;

  explicit SharedStateHolder(const SQRegBuiltinMethod *const *type_methods = nullptr)
  {
    sq_vm_create_alloc_context(&ctx);
    ss = sq_vm_new<SQSharedState>(ctx, ctx);
    ok = ss->Init(type_methods);
  }
  ~SharedStateHolder()
  {
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
  }
  SharedStateHolder(const SharedStateHolder &) = delete;
  SharedStateHolder &operator=(const SharedStateHolder &) = delete;

  SQObjectPtr str(const char *s, SQInteger len = -1) { return SQObjectPtr::FromString(ss, s, len); }
  bool ok = false;
};

class SharedStateTest : public ::testing::Test
{
protected:
  SharedStateHolder state;
  SQSharedState *ss = state.ss;
  SQObjectPtr str(const char *s, SQInteger len = -1) { return state.str(s, len); }
};

// A script thread on the shared state, initialised with a small stack and
// held by a reference for the test.
class ScriptThreadTest : public SharedStateTest
{
protected:
  SQVM *vm = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
  SQObjectPtr vmhold = SQObjectPtr(vm);
  bool vm_ready = vm->Init(nullptr, 64);
};
