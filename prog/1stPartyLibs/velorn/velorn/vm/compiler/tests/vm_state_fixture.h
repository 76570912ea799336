// A shared state on its own allocation context for tests that need VM
// strings.
#pragma once

#include <sqstate.h>
#include <sqvm.h>

#include <gtest/gtest.h>

class VMStateTest : public ::testing::Test
{
protected:
  VMStateTest()
  {
    sq_vm_create_alloc_context(&ctx);
    ss = sq_vm_new<SQSharedState>(ctx, ctx);
    EXPECT_TRUE(ss->Init(nullptr));
  }
  ~VMStateTest() override
  {
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
  }
  SQAllocContext ctx = nullptr;
  SQSharedState *ss = nullptr;
};

// A root VM on that state, as opening a VM makes it: compile-time folding
// computes on the root VM.
class RootVMTest : public VMStateTest
{
protected:
  RootVMTest()
  {
    vm = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
    vmhold = SQObjectPtr(vm);
    vm->Init(nullptr, 1024);
    ss->_root_vm = vmhold;
  }
  ~RootVMTest() override { vmhold.Null(); }
  SQVM *vm = nullptr;
  SQObjectPtr vmhold;
};
