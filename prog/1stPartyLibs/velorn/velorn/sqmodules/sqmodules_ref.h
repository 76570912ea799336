// The manager's strong reference to a script value. A plain owning value
// keeps an object alive against reference counting but not against the
// cycle collector, which marks only from the VM's roots: a module's exports,
// persist table or unload handler in a cycle would be finalized under the
// manager. So every counted value is also entered in the shared state's
// reference table for as long as the manager holds it.
#pragma once

#include <sqobject.h>
#include <velorn.h>

class SqModulesRef
{
public:
  SqModulesRef() = default;
  SqModulesRef(HSQUIRRELVM vm, const SQObjectPtr &value) : vm(vm), value(value) { enter(); }
  SqModulesRef(const SqModulesRef &o) : vm(o.vm), value(o.value) { enter(); }
  SqModulesRef(SqModulesRef &&o) noexcept : vm(o.vm), value(static_cast<SQObjectPtr &&>(o.value)) { o.vm = nullptr; }
  SqModulesRef &operator=(const SqModulesRef &o)
  {
    if (this != &o)
    {
      leave();
      vm = o.vm;
      value = o.value;
      enter();
    }
    return *this;
  }
  SqModulesRef &operator=(SqModulesRef &&o) noexcept
  {
    if (this != &o)
    {
      leave();
      vm = o.vm;
      value = static_cast<SQObjectPtr &&>(o.value);
      o.vm = nullptr;
    }
    return *this;
  }
  ~SqModulesRef() { leave(); }

  const SQObjectPtr &get() const { return value; }

private:
  void enter()
  {
    if (vm && ISREFCOUNTED(sq_type(value)))
      sq_addref(vm, &value);
  }
  void leave()
  {
    if (vm && ISREFCOUNTED(sq_type(value)))
      sq_release(vm, &value);
    vm = nullptr;
  }

  HSQUIRRELVM vm = nullptr; // null: nothing entered
  SQObjectPtr value;
};
