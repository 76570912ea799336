/*
 * Answers scripts' questions about the machine: the natives read their arguments from the VM
 * stack, ask the shared readers and push the result. The rules for locale, processor and display
 * modes sit behind launcher_system_info.h, and the code here feeds them the real sources.
 * getGpuInfo alone returns nothing and delivers its answer later through a callback.
 */
#include "launcher_system_info_functions.h"

#include "launcher_gpu_query.h"
#include "launcher_system_info.h"
#include "script_text.h"
#include "script_worker.h"

#include <korvelModuleArgs.h>
#include <ov_file.h>
#include <ov_hangable.h>

#include <cpuid.h>
#include <dlfcn.h>

#include <iterator>
#include <string>

namespace
{
const char *const BIOS_DATE_FILE = "/sys/class/dmi/id/bios_date";

class GpuQueryThread final : public ScriptWorker
{
public:
  explicit GpuQueryThread(SqClosureHolderPtr cb) : ScriptWorker("Query GPU thread", std::move(cb)) {}
  // The thread has to end while this object is still whole, because it runs the overridden run();
  // waiting in the base destructor would be too late.
  ~GpuQueryThread() override { stopAndWait(); }
  void run() override
  {
    // A stop is noticed only here; once the query has begun, run() goes on to its report.
    if (stopEvent.isSet())
      return;
    const GpuInfo info = query_gpu_info();
    report<ScriptCbOwnerStringUint>(info.description, info.memory);
  }
};

SQInteger getGpuInfo(HSQUIRRELVM v)
{
  launcher_threads().add(new GpuQueryThread(hold_script_callback(v, 2)));
  return 0;
}

SQInteger getGpuNameUnderscore(HSQUIRRELVM v) { return push_script_text(v, underscore_name(query_gpu_info().description)); }

SQInteger isNvidia(HSQUIRRELVM v)
{
  sq_pushbool(v, nvidia_library_present());
  return 1;
}

SQInteger haveSSE41(HSQUIRRELVM v)
{
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // When leaf 1 is unavailable the registers keep their zeros, so ecx has neither feature bit and
  // the answer is false.
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  OvBytes date;
  std::string text;
  // The date matters for this one signature only, so other processors skip the file. Text such as
  // "03/15/2018\n" is cut at the line end, and an empty result is passed on as null, meaning
  // unknown.
  if (eax == 0x00810F10 && ov_read_file(BIOS_DATE_FILE, date))
    text.assign(date.begin(), date.end());
  text = text.substr(0, text.find_first_of("\r\n"));
  sq_pushbool(v, sse41_supported(eax, ecx, text.empty() ? nullptr : text.c_str()));
  return 1;
}

SQInteger getSystemLang(HSQUIRRELVM v) { return push_script_text(v, system_language_code(messages_locale())); }
SQInteger getSystemSubLang(HSQUIRRELVM v) { return push_script_text(v, system_sub_language(messages_locale())); }
SQInteger getSystemLocation(HSQUIRRELVM v) { return push_script_text(v, system_location(location_locale())); }

SQInteger getResolutions(HSQUIRRELVM v)
{
  int64_t w, h;
  if (!bindvelorn::get_int_arg(v, 2, &w) || !bindvelorn::get_int_arg(v, 3, &h))
    return SQ_ERROR;
  const std::vector<std::string> texts = resolution_texts(read_display_modes(gpu_sources().drmRoot), int(w), int(h));
  sq_newarray(v, 0);
  for (const std::string &t : texts)
  {
    // The text lands above the array, hence index -2; the append pops it, leaving the array on top
    // as the result.
    push_script_text(v, t);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger dllExportExist(HSQUIRRELVM v)
{
  const char *t[2];
  if (!bindvelorn::get_string_args(v, 2, 2, t))
    return SQ_ERROR;
  bool found = false;
  void *library = nullptr;
  if (t[0][0] && t[1][0] && ov_load_library_timed(OvPath(t[0]), library, LIBRARY_LOAD_LIMIT_MS) && library)
  {
    found = dlsym(library, t[1]) != nullptr;
    dlclose(library);
  }
  sq_pushbool(v, found);
  return 1;
}

SQInteger getFreeDisk(HSQUIRRELVM v)
{
  const char *path;
  if (!bindvelorn::get_string_arg(v, 2, &path))
    return SQ_ERROR;
  sq_pushinteger(v, SQInteger(ov_disk_free_space(OvPath(path))));
  return 1;
}

// The last number counts the implicit `this` in slot 1: getResolutions has 3 and reads its two
// arguments from slots 2 and 3.
const bindvelorn::PlainNative LAUNCHER_SYSTEM_INFO_FUNCTIONS[] = {
  {"getFreeDisk", getFreeDisk, 2},
  {"haveSSE41", haveSSE41, 1},
  {"isNvidia", isNvidia, 1},
  {"getGpuNameUnderscore", getGpuNameUnderscore, 1},
  {"getGpuInfo", getGpuInfo, 2},
  {"getSystemLang", getSystemLang, 1},
  {"getSystemSubLang", getSystemSubLang, 1},
  {"getSystemLocation", getSystemLocation, 1},
  {"getResolutions", getResolutions, 3},
  {"dllExportExist", dllExportExist, 3},
};
} // namespace

void add_system_info_functions(HSQUIRRELVM v)
{
  bindvelorn::add_plain_natives(v, LAUNCHER_SYSTEM_INFO_FUNCTIONS, int(std::size(LAUNCHER_SYSTEM_INFO_FUNCTIONS)));
}
