#include "tenProxy.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace
{
// The library stays loaded while the process runs: proxy objects may be
// kept by the Tencent client's own threads.
struct Holder
{
  std::mutex lock;
  std::string name;
  void *library = nullptr;
  TenProxyInvoke invoke = nullptr;
};

Holder &holder()
{
  static Holder h;
  return h;
}
} // namespace

void tenproxy_set_library(const char *name)
{
  Holder &h = holder();
  std::lock_guard<std::mutex> guard(h.lock);
  h.name = name ? name : "";
}

bool tenproxy_load(TenProxyInvoke *invoke)
{
  Holder &h = holder();
  std::lock_guard<std::mutex> guard(h.lock);
  // A library loaded before stays mapped, but once no library is named
  // there is none to use.
  if (h.name.empty())
  {
    *invoke = nullptr;
    return false;
  }
  if (!h.library)
  {
    h.library = dlopen(h.name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h.library)
      h.invoke = reinterpret_cast<TenProxyInvoke>(dlsym(h.library, "Invoke"));
  }
  *invoke = h.invoke;
  return h.library != nullptr;
}
