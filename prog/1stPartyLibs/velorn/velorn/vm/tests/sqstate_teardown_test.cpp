// Destroying a shared state releases everything, cycles and host references
// included; LeakSanitizer (the sanitizer build) reports anything left over.
#include "shared_state_fixture.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqnativeclosure.h>
#include <sqtable.h>
#include <squserdata.h>
#include <sqvm.h>

namespace
{
int userdata_hook_calls = 0;
int state_hook_calls = 0;
}

TEST(SharedStateTeardown, CyclesHostReferencesAndHooksAreAllReleased)
{
  userdata_hook_calls = 0;
  state_hook_calls = 0;
  {
    SharedStateHolder state;
    ASSERT_TRUE(state.ok);
    SQSharedState *ss = state.ss;
    SQVM *vm = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
    ss->_root_vm = SQObjectPtr(vm);

    // A table and an array that hold each other, referenced from nowhere else.
    {
      SQObjectPtr t(SQTable::Create(ss, 0));
      SQObjectPtr a(SQArray::Create(ss, 0));
      _table(t)->NewSlot(state.str("array"), a);
      _array(a)->Append(t);
      _array(a)->Append(a);
    }
    // A class with an instance stored in its own default value.
    {
      SQObjectPtr c(SQClass::Create(vm, nullptr));
      _class(c)->NewSlot(ss, state.str("self"), SQObjectPtr(), false);
      _class(c)->_udsize = 8;
      SQObjectPtr i(_class(c)->CreateInstance(vm));
      _instance(i)->_values[0] = i;
    }
    // Host references, a userdata with a hook, a native closure, and values
    // in the registry and constant tables.
    SQObjectPtr u(SQUserData::Create(ss, 32));
    _userdata(u)->_hook = [](HSQUIRRELVM, SQUserPointer, SQInteger) -> SQInteger {
      userdata_hook_calls++;
      return 0;
    };
    ss->_refs_table.AddRef(u);
    ss->_refs_table.AddRef(u);
    _table(ss->_registry)->NewSlot(state.str("ud"), u);
    u.Null();
    SQObjectPtr nc(SQNativeClosure::Create(ss, nullptr, 3));
    _nativeclosure(nc)->_outervalues[0] = nc;
    _table(ss->_consts)->NewSlot(state.str("fn"), nc);
    _table(ss->_consts)->NewSlot(state.str("consts"), ss->_consts);
    nc.Null();
    ss->AddNativeDocString("doc", "decl()");
    ss->GetScratchPad(1000);
    ss->_release_hook = [](HSQUIRRELVM, SQUserPointer p, SQInteger) -> SQInteger {
      state_hook_calls++;
      return 0;
    };
  }
  EXPECT_EQ(userdata_hook_calls, 1);
  EXPECT_EQ(state_hook_calls, 1);
}

TEST(SharedStateTeardown, ManyStatesComeAndGo)
{
  for (int i = 0; i < 20; i++)
  {
    SharedStateHolder state;
    ASSERT_TRUE(state.ok);
    SQObjectPtr t(SQTable::Create(state.ss, 0));
    for (SQInteger k = 0; k < 100; k++)
      _table(t)->NewSlot(SQObjectPtr(k), state.str(std::to_string(k).c_str()));
    _table(state.ss->_registry)->NewSlot(state.str("t"), t);
  }
}
