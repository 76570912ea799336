// The manager's strong reference to a script value. A count in the object
// alone keeps it alive against reference counting but not against the
// cycle collector, which marks only from the VM's roots: a module's exports,
// persist table or unload handler in a cycle would be finalized under the
// manager. So every counted value is held through the shared state's
// reference table, one of the roots, for as long as the manager holds it.
#pragma once

#include <velorn.h>

class SqModulesRef
{
public:
  SqModulesRef() = default;
  SqModulesRef(HSQUIRRELVM vm, const HSQOBJECT &value) : vm(vm), value(value) { enter(); }
  SqModulesRef(const SqModulesRef &o) : vm(o.vm), value(o.value) { enter(); }
  SqModulesRef(SqModulesRef &&o) noexcept : vm(o.vm), value(o.value) { o.forget(); }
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
      value = o.value;
      o.forget();
    }
    return *this;
  }
  ~SqModulesRef() { leave(); }

  const HSQOBJECT &get() const { return value; }

private:
  void enter()
  {
    if (vm && sq_isrefcounted(sq_type(value)))
      sq_addref(vm, &value);
  }
  void leave()
  {
    if (vm && sq_isrefcounted(sq_type(value)))
      sq_release(vm, &value);
    forget();
  }
  void forget()
  {
    vm = nullptr;
    value = sq_nullhandle();
  }

  HSQUIRRELVM vm = nullptr; // null: nothing entered
  HSQOBJECT value = sq_nullhandle();
};
