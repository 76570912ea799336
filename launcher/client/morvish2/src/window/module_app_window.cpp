/*
 * Gives scripts the module "app.window", through which they close, minimize and caption the
 * launcher and show its message boxes, tray texts and carousel. A script call lands in one of the
 * small native functions, which reads its arguments from the VM stack and hands them to the window
 * library or the page. Slot 1 is the script's "this", so the arguments begin at slot 2. The
 * returned number says how many results were pushed, 0 giving the script null.
 */
#include "window_modules.h"

#include "app_window.h"
#include "page_ops.h"
#include "window_messages.h"

#include <korvelModuleArgs.h>
#include <sqmodules.h>
#include <sqstdaux.h>
#include <velorn.h>

#include <iterator>

#include <string>

namespace
{
SQInteger exit_fn(HSQUIRRELVM vm)
{
  int code = 0;
  // The code is optional: a bare exit() leaves only "this" on the stack and exits with 0.
  if (sq_gettop(vm) >= 2)
  {
    if (sq_gettype(vm, 2) == OT_FLOAT)
    {
      SQFloat f = 0;
      sq_getfloat(vm, 2, &f);
      // The cast drops the fraction, so exit(3.9) ends with code 3.
      code = int(f);
    }
    else
    {
      SQInteger i = 0;
      sq_getinteger(vm, 2, &i);
      code = int(i);
    }
  }
  exit_app(code);
  return 0;
}

SQInteger exit_to_update_launcher(HSQUIRRELVM)
{
  // The hook is optional; without one the launcher just closes with code 0.
  if (window_hooks().exitToApplyUpdate)
    window_hooks().exitToApplyUpdate();
  else
    exit_app(0);
  return 0;
}

SQInteger set_caption(HSQUIRRELVM vm)
{
  set_window_caption(bindvelorn::typed_string_arg(vm, 2));
  return 0;
}

SQInteger update_carousel(HSQUIRRELVM vm)
{
  page::update_carousel(bindvelorn::typed_string_arg(vm, 2));
  return 0;
}

SQInteger info_message(HSQUIRRELVM vm)
{
  info_message_box(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3));
  return 0;
}

SQInteger error_message(HSQUIRRELVM vm)
{
  error_message_box(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3));
  return 0;
}

SQInteger quest_message(HSQUIRRELVM vm)
{
  sq_pushbool(vm, quest_message_box(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3)));
  return 1;
}

SQInteger minimize(HSQUIRRELVM)
{
  minimize_app_window();
  return 0;
}

SQInteger minimize_tray(HSQUIRRELVM)
{
  minimize_to_tray();
  return 0;
}

SQInteger tray_tooltip(HSQUIRRELVM vm)
{
  set_tray_icon_tooltip(bindvelorn::typed_string_arg(vm, 2));
  return 0;
}

SQInteger tray_balloon(HSQUIRRELVM vm)
{
  // Title first, then message: the reverse of the message boxes' order.
  display_tray_balloon(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3));
  return 0;
}

// The functions above read their arguments without checking types, so a signature and the slots
// its function reads must change together.
const SQStdNativeDecl APP_WINDOW_FUNCTIONS[] = {
  {exit_fn, "exit([code: number]): null"},
  {exit_to_update_launcher, "exitToUpdateLauncher(): null"},
  {set_caption, "setCaption(text: string): null"},
  {update_carousel, "updateCarousel(markup: string): null"},
  {info_message, "infoMessage(message: string, caption: string): null"},
  {error_message, "errorMessage(message: string, caption: string): null"},
  {quest_message, "questMessage(message: string, caption: string): bool"},
  {minimize, "minimize(): null"},
  {minimize_tray, "minimizeToTray(): null"},
  {tray_tooltip, "setTrayIconTooltip(text: string): null"},
  {tray_balloon, "displayTrayBalloon(title: string, message: string): null"},
};
} // namespace

void bind_app_window(SqModules *module_mgr)
{
  bindvelorn::register_module(module_mgr, "app.window", APP_WINDOW_FUNCTIONS, int(std::size(APP_WINDOW_FUNCTIONS)), nullptr, 0);
}
