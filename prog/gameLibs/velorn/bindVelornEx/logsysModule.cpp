/*
 * Gives scripts the modules korvel.memtrace, korvel.debug and korvel.perf. The binding call
 * creates each table through register_module and passes a fill function that adds its natives. The
 * debug natives that take a text read it from slot 2 and pass it to the engine log, the fatal
 * handler or a replaceable hook. A process-wide flag decides whether those that echo also print to
 * stdout.
 */
#include "logsysModule.h"
#include "logerrInterceptors.h"
#include "korvelModuleArgs.h"

#include <memtrace.h>

#include <memory/kvl_memBase.h>
#include <sqstdaux.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <stdarg.h>
#include <stdio.h>
#include <string>

namespace bindvelorn
{
namespace
{
constexpr int LOGTAG_SQRL = make_log_tag('S', 'Q', 'R', 'L');
// Shared by every VM in the process; the latest binding call decides its value.
bool echo = false;

void default_visual_log(const char *text) { logdbg("VISUALLOG: %s", text); }
void default_console_print(const char *, bool) {}

bool text_arg(HSQUIRRELVM v, const char **s)
{
  SQInteger len = 0;
  return get_string_arg(v, 2, s, &len);
}

SQInteger debug_debug(HSQUIRRELVM v)
{
  const char *s = nullptr;
  if (!text_arg(v, &s))
    return SQ_ERROR;
  if (echo)
    printf("[SQ]: %s\n", s);
  // The script text is an argument, never the format, so a percent sign in it is printed as it is.
  logmessage(LOGTAG_SQRL, "%s", s);
  return 0;
}

SQInteger debug_fatal(HSQUIRRELVM v)
{
  const char *s = nullptr;
  if (!text_arg(v, &s))
    return SQ_ERROR;
  // Flushed at once, so that the line is out even if the process ends in the call below.
  if (echo)
    printf("SQ_FATAL: %s\n", s), fflush(stdout);
  kvl_fatal_at(__FILE__, __LINE__, "[SQ]: Fatal error:\n%s\n", s);
  return 0;
}

SQInteger debug_screenlog(HSQUIRRELVM v)
{
  const char *s = nullptr;
  if (!text_arg(v, &s))
    return SQ_ERROR;
  if (echo)
    printf("SCREENLOG: %s\n", s);
  visual_log_hook(s);
  return 0;
}

SQInteger debug_console_print(HSQUIRRELVM v)
{
  const char *s = nullptr;
  if (!text_arg(v, &s))
    return SQ_ERROR;
  console_print_hook(s, false);
  return 0;
}

SQInteger debug_logerr(HSQUIRRELVM v)
{
  const char *msg = nullptr;
  if (sq_getstring(v, 2, &msg) < 0)
    return 0;
  if (echo)
    printf("[SQ] Error: %s\n", msg);
  const char *stack = nullptr;
  // The call stack text is left on top of the VM stack and must stay there until it is logged,
  // since stack points into it; if it cannot be built, the message is logged alone.
  if (sqstd_formatcallstackstring(v) >= 0 && sq_gettype(v, -1) == OT_STRING)
  {
    sq_getstring(v, -1, &stack);
    logerr("[SQ]: %s\n%s", msg, stack);
    sq_pop(v, 1);
  }
  else
    logerr("[SQ]: %s", msg);
  return 0;
}

// Measures first and formats second, so the buffer fits the line whatever its length. For "%d"
// with 42 the first vsnprintf gives 2, and the second gets 3 bytes to include the terminator. A
// formatting error in the first pass gives an empty line.
void stack_printer(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  va_list b;
  // The first vsnprintf uses up its argument list, so the second needs its own copy.
  va_copy(b, a);
  int len = vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::string text(size_t(len > 0 ? len : 0), '\0');
  vsnprintf(text.data(), text.size() + 1, fmt, b);
  va_end(b);
  if (echo)
    printf("%s\n", text.c_str());
  logmessage(LOGTAG_SQRL, "%s", text.c_str());
}

SQInteger debug_dump_stack(HSQUIRRELVM v)
{
  // The VM's own functions are kept and put back after the dump; otherwise later script output
  // would go to stack_printer too.
  SQPRINTFUNCTION print = sq_getprintfunc(v), error = sq_geterrorfunc(v);
  sq_setprintfunc(v, stack_printer, stack_printer);
  sqstd_printcallstack(v);
  sq_setprintfunc(v, print, error);
  return 0;
}

SQInteger debug_get_log_filename(HSQUIRRELVM v)
{
  const char *name = get_log_filename();
  sq_pushstring(v, name ? name : "", -1);
  return 1;
}

const SQStdNativeDecl debug_declared[] = {
  {debug_logerr, "logerr(msg: string): null"},
  {debug_dump_stack, "debug_dump_stack(): null"},
};

SQInteger memtrace_reset_cur_vm(HSQUIRRELVM v)
{
  sqmemtrace::reset_statistics_for_current_vm(v);
  return 0;
}

SQInteger memtrace_reset_all(HSQUIRRELVM)
{
  sqmemtrace::reset_all();
  return 0;
}

SQInteger memtrace_set_huge_alloc_threshold(HSQUIRRELVM v)
{
  SQInteger bytes = 0;
  if (!get_int_arg(v, 2, &bytes))
    return SQ_ERROR;
  sq_pushinteger(v, sq_sethugeallocthreshold(SQInt32(bytes)));
  return 1;
}

SQInteger memtrace_dump_cur_vm(HSQUIRRELVM v)
{
  // Stays 0 if the argument cannot be read as an integer.
  SQInteger top = 0;
  sq_getinteger(v, 2, &top);
  sqmemtrace::dump_statistics_for_current_vm(v, int(top));
  return 0;
}

SQInteger memtrace_dump_all(HSQUIRRELVM v)
{
  const char *s = nullptr;
  SQInteger len = 0, n = 0;
  if (!get_string_arg(v, 2, &s, &len) || !get_int_arg(v, 3, &n))
    return SQ_ERROR;
  sqmemtrace::dump_all();
  return 0;
}

SQInteger memtrace_memory_allocated_kb(HSQUIRRELVM v)
{
  sq_pushinteger(v, SQInteger(get_working_set_kb()));
  return 1;
}

// The object size natives are the sqmemtrace functions themselves, bound without a wrapper.
const SQStdNativeDecl memtrace_declared[] = {
  {memtrace_reset_cur_vm, "reset_cur_vm(): null"},
  {sqmemtrace::get_object_size_table, "get_velorn_object_size(obj: any): table"},
  {sqmemtrace::get_object_size_string, "get_velorn_object_size_as_string(obj: any): string"},
  {sqmemtrace::is_object_larger_than, "is_velorn_object_larger_than(obj: any, size: int): bool"},
  {memtrace_dump_cur_vm, "dump_cur_vm(num_top: int): null"},
};

// A constant 0; no time is measured here.
SQInteger perf_avg_cycle_time(HSQUIRRELVM v)
{
  sq_pushfloat(v, 0.0f);
  return 1;
}

SQInteger perf_reset_cycle_time(HSQUIRRELVM) { return 0; }

// Runs with the new table on top of the stack; each added slot leaves it there for the next.
void fill_memtrace(HSQUIRRELVM v)
{
  sqstd_add_functions(v, memtrace_declared);
  add_native_method(v, "reset_all", memtrace_reset_all, 1);
  add_native_method(v, "set_huge_alloc_threshold", memtrace_set_huge_alloc_threshold, 2);
  add_native_method(v, "dump_all", memtrace_dump_all, 3);
  add_native_method(v, "get_memory_allocated_kb", memtrace_memory_allocated_kb, 1);
}

void fill_debug(HSQUIRRELVM v)
{
  add_native_method(v, "debug", debug_debug, 2);
  add_native_method(v, "fatal", debug_fatal, 2);
  add_native_method(v, "screenlog", debug_screenlog, 2);
  add_native_method(v, "console_print", debug_console_print, 2);
  add_native_method(v, "get_log_filename", debug_get_log_filename, 1);
  sqstd_add_functions(v, debug_declared);
  // Adds the interceptor natives to the same table, so scripts find them in korvel.debug.
  bind_logerr_interceptors(v);
}

void fill_perf(HSQUIRRELVM v)
{
  add_native_method(v, "get_avg_cpu_only_cycle_time_usec", perf_avg_cycle_time, 1);
  add_native_method(v, "reset_summed_cpu_only_cycle_time", perf_reset_cycle_time, 1);
}
} // namespace

// Both hooks can be replaced, but not with null, as the natives call them without a test.
void (*visual_log_hook)(const char *text) = default_visual_log;
void (*console_print_hook)(const char *text, bool enable) = default_console_print;

void vbind_bind_korvel_logsys(SqModules *module_mgr, bool echo_to_stdout)
{
  echo = echo_to_stdout;
  // No declarations or plain natives are passed, so the fill functions alone supply the slots.
  register_module(module_mgr, "korvel.memtrace", nullptr, 0, nullptr, 0, fill_memtrace);
  register_module(module_mgr, "korvel.debug", nullptr, 0, nullptr, 0, fill_debug);
  register_module(module_mgr, "korvel.perf", nullptr, 0, nullptr, 0, fill_perf);
}
} // namespace bindvelorn
