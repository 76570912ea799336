// File names are bytes here: a name that is not valid UTF-8 (a legacy
// code-page name) reaches the loader unchanged, so both kinds load.
#include <osApiWrappers/kvl_dynLib.h>

#include <dlfcn.h>
#include <string.h>

namespace
{
char last_error_text[1024];

void remember_error()
{
  const char *e = dlerror();
  if (e)
  {
    strncpy(last_error_text, e, sizeof(last_error_text) - 1);
    last_error_text[sizeof(last_error_text) - 1] = 0;
  }
}
} // namespace

void *os_dll_load(const char *utf8_name)
{
  if (!utf8_name || !*utf8_name)
  {
    strcpy(last_error_text, "empty library name");
    return nullptr;
  }
  void *h = dlopen(utf8_name, RTLD_NOW | RTLD_LOCAL);
  if (!h)
    remember_error();
  return h;
}

void *os_dll_get_symbol(void *module, const char *name)
{
  if (!module || !name)
    return nullptr;
  dlerror();
  void *p = dlsym(module, name);
  if (!p)
    remember_error();
  return p;
}

const char *os_dll_get_last_error_text() { return last_error_text; }
