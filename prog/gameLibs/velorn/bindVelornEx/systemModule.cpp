/*
 * Serves scripts with the settings block, process exit, command line values, screen data, message
 * boxes and the clipboard. Natives are listed in two kinds of table: those with a declaration
 * string read their arguments without a check of their own, while the plain ones carry only an
 * argument count and test a type themselves where they need one. The window title and the
 * background flag are single values for the process, shared by whichever VMs bind the module. The
 * host supplies the exit function and the fallback screen data.
 */
#include "systemModule.h"

#include "korvelModuleArgs.h"
#include "vbindDataBlock.h"

#include <osApiWrappers/kvl_clipboard.h>
#include <sqstdaux.h>
#include <startup/kvl_cmdline.h>
#include <startup/kvl_settingsBlk.h>
#include <util/kvl_log.h>
#include <util/kvl_messageBox.h>

#include <iterator>
#include <vector>

namespace bindvelorn
{
void (*sq_exit_function_ptr)(int code) = nullptr;
ScreenInfo primary_screen_info;
} // namespace bindvelorn

namespace
{
// Stored inverted, so that the flag reads true until a script sets it.
bool run_in_foreground = false;
std::string window_title;
constexpr int CLIPBOARD_BUFFER = 32768;

SQInteger kvs_get_settings(HSQUIRRELVM v)
{
  // The getter itself may be null, so it is tested before it is called; a null getter and a null
  // block end in the same error.
  DataBlock *settings = get_settings_blk ? get_settings_blk() : nullptr;
  if (!settings)
    return sq_throwerror(v, "kvs_get_settings: the settings block is not set up");
  if (!bindvelorn::push_borrowed_datablock(v, settings))
    return sq_throwerror(v, "kvs_get_settings: the DataBlock class is not bound in this VM");
  return 1;
}

SQInteger exit_fn(HSQUIRRELVM v)
{
  int64_t code;
  if (!bindvelorn::get_int_arg(v, 2, &code))
    return SQ_ERROR;
  // If the host's function returns, the script simply goes on, with null as the result of exit.
  if (bindvelorn::sq_exit_function_ptr)
    bindvelorn::sq_exit_function_ptr(int(code));
  else
    logerr("korvel.system.exit(%d) called but sq_exit_function_ptr not set", int(code));
  return 0;
}

SQInteger get_arg_value_by_name(HSQUIRRELVM v)
{
  const char *name;
  if (!bindvelorn::get_string_arg(v, 2, &name))
    return SQ_ERROR;
  // Starts at 1, past the program name. Only one call is made, so the script gets the first value
  // or null.
  int cursor = 1;
  if (const char *value = get_cmdline_option_value(name, cursor, nullptr))
    sq_pushstring(v, value, -1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger get_log_directory_fn(HSQUIRRELVM v)
{
  const char *dir = get_log_directory();
  sq_pushstring(v, dir ? dir : "", -1);
  return 1;
}

SQInteger get_all_arg_values_by_name(HSQUIRRELVM v)
{
  const char *name;
  // The result is not checked: the declaration in system_decls has to keep the name a string, or
  // the pointer would stay unset.
  sq_getstring(v, 2, &name);
  sq_newarray(v, 0);
  // The cursor outlives each call and carries the position from one match to the next; the first
  // null ends the loop.
  for (int cursor = 1; const char *value = get_cmdline_option_value(name, cursor, nullptr);)
  {
    sq_pushstring(v, value, -1);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger get_primary_screen_info(HSQUIRRELVM v)
{
  // Works on a copy, so that a query that succeeds does not overwrite the fallback the host
  // configured.
  ScreenInfo s = bindvelorn::primary_screen_info;
  query_primary_screen(s);
  sq_newtable(v);
  bindvelorn::set_int_slot(v, "horizDpi", s.horizDpi);
  bindvelorn::set_int_slot(v, "vertDpi", s.vertDpi);
  bindvelorn::set_int_slot(v, "physWidth", s.physWidth);
  bindvelorn::set_int_slot(v, "physHeight", s.physHeight);
  bindvelorn::set_int_slot(v, "pixelsWidth", s.pixelsWidth);
  bindvelorn::set_int_slot(v, "pixelsHeight", s.pixelsHeight);
  return 1;
}

SQInteger message_box(HSQUIRRELVM v)
{
  const char *text, *caption;
  sq_getstring(v, 2, &text);
  sq_getstring(v, 3, &caption);
  SQInteger flags = 0;
  // The stack count includes this, so a top of 4 means that flags was passed; with text and
  // caption alone it is 3 and flags stays 0.
  if (sq_gettop(v) >= 4)
    sq_getinteger(v, 4, &flags);
  sq_pushinteger(v, os_message_box(text, caption, int(flags)));
  return 1;
}

SQInteger set_app_window_title(HSQUIRRELVM v)
{
  const char *title;
  if (!bindvelorn::get_string_arg(v, 2, &title))
    return SQ_ERROR;
  // Copied, because the script's string may be released after the call. The title is only stored
  // and logged here; the host reads it through get_app_window_title.
  window_title = title;
  logdbg("window title: %s", title);
  return 0;
}

SQInteger set_run_in_background(HSQUIRRELVM v)
{
  SQBool b;
  // Takes any value by its truth, so 0 and null switch the flag off just as false does.
  sq_tobool(v, 2, &b);
  run_in_foreground = !b;
  return 0;
}

SQInteger get_run_in_background(HSQUIRRELVM v)
{
  sq_pushbool(v, !run_in_foreground);
  return 1;
}

// Expects the module's table on top of the stack and leaves it there, as each slot is set relative
// to the top.
void fill_system(HSQUIRRELVM v)
{
  const struct
  {
    const char *name;
    int value;
  } constants[] = {{"DBGLEVEL", 1}, {"ARCH_BITS", 64}, {"MB_OK", GUI_MB_OK}, {"MB_OK_CANCEL", GUI_MB_OK_CANCEL},
    {"MB_YES_NO", GUI_MB_YES_NO}, {"MB_RETRY_CANCEL", GUI_MB_RETRY_CANCEL},
    {"MB_ABORT_RETRY_IGNORE", GUI_MB_ABORT_RETRY_IGNORE}, {"MB_YES_NO_CANCEL", GUI_MB_YES_NO_CANCEL},
    {"MB_CANCEL_TRY_CONTINUE", GUI_MB_CANCEL_TRY_CONTINUE}, {"MB_DEF_BUTTON_1", 0},
    {"MB_DEF_BUTTON_2", GUI_MB_DEF_BUTTON_2}, {"MB_DEF_BUTTON_3", GUI_MB_DEF_BUTTON_3},
    {"MB_ICON_ERROR", GUI_MB_ICON_ERROR}, {"MB_ICON_WARNING", GUI_MB_ICON_WARNING},
    {"MB_ICON_QUESTION", GUI_MB_ICON_QUESTION}, {"MB_ICON_INFORMATION", GUI_MB_ICON_INFORMATION},
    {"MB_TOPMOST", GUI_MB_TOPMOST}, {"MB_FOREGROUND", GUI_MB_FOREGROUND}, {"MB_NATIVE_DLG", GUI_MB_NATIVE_DLG},
    {"MB_FAIL", GUI_MB_FAIL}, {"MB_CLOSE", GUI_MB_CLOSE}, {"MB_BUTTON_1", GUI_MB_BUTTON_1},
    {"MB_BUTTON_2", GUI_MB_BUTTON_2}, {"MB_BUTTON_3", GUI_MB_BUTTON_3}};
  for (auto &c : constants)
    bindvelorn::set_int_slot(v, c.name, c.value);
  // The slot is created with null, so a script that reads it finds the key instead of failing on a
  // missing one.
  sq_pushstring(v, "SANITIZER", -1);
  sq_pushnull(v);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "argv", -1);
  sq_newarray(v, 0);
  // Runs from index 0, so the program name is included. The list is a snapshot taken at binding.
  for (int i = 0; i < get_cmdline_arg_count(); i++)
  {
    sq_pushstring(v, get_cmdline_arg(i), -1);
    sq_arrayappend(v, -2);
  }
  sq_newslot(v, -3, SQFalse);
}

// The counts include this, so exit with its one argument has 2.
const bindvelorn::PlainNative system_plains[] = {
  {"kvs_get_settings", kvs_get_settings, 1},
  {"exit", exit_fn, 2},
  {"get_arg_value_by_name", get_arg_value_by_name, 2},
  {"get_log_directory", get_log_directory_fn, 1},
  {"set_app_window_title", set_app_window_title, 2},
  {"set_run_in_background", set_run_in_background, 2},
  {"get_run_in_background", get_run_in_background, 1},
};
const SQStdNativeDecl system_decls[] = {
  {get_all_arg_values_by_name, "get_all_arg_values_by_name(name: string): array|null",
    "returns null or list [value1, value2,...] of all command line arguments provided in -name:value1 -name2:value2"},
  {get_primary_screen_info, "get_primary_screen_info(): table"},
  {message_box, "message_box(text: string, caption: string, [flags: int]): int"},
};

SQInteger set_clipboard_text(HSQUIRRELVM v)
{
  const char *text;
  sq_getstring(v, 2, &text);
  if (*text) // an empty text leaves the clipboard as it was
    clipboard_set_text_utf8(text);
  return 0;
}

SQInteger get_clipboard_text(HSQUIRRELVM v)
{
  // The buffer is zero-filled, so a shorter text is ended by the bytes left untouched.
  std::vector<char> buf(CLIPBOARD_BUFFER, 0);
  if (clipboard_get_text_utf8(buf.data(), CLIPBOARD_BUFFER))
    sq_pushstring(v, buf.data(), -1);
  else
    sq_pushstring(v, "", 0);
  return 1;
}

const SQStdNativeDecl clipboard_decls[] = {
  {set_clipboard_text, "set_clipboard_text(text: string): null"},
  {get_clipboard_text, "get_clipboard_text(): string"},
};
} // namespace

// Returns a reference to the live string: a later set_app_window_title changes what the holder
// sees.
const std::string &bindvelorn::get_app_window_title() { return window_title; }

void bindvelorn::bind_korvel_system(SqModules *modules)
{
  register_module(modules, "korvel.system", system_decls, int(std::size(system_decls)), system_plains,
    int(std::size(system_plains)), fill_system);
}

void bindvelorn::bind_korvel_clipboard(SqModules *modules)
{
  register_module(modules, "korvel.clipboard", clipboard_decls, int(std::size(clipboard_decls)), nullptr, 0);
}
