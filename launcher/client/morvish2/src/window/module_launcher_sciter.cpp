/*
 * Gives scripts the module "launcher.sciter", with which they read and change the page's elements
 * by id or target. Calls go through the page operations, except that getValue also asks the engine
 * directly, or the cache of pending values while there is no page. Arguments start at stack slot
 * 2, after the script's "this". The element state bits are exported beside the functions, so
 * scripts can build the masks that setControlState takes.
 */
#include "window_modules.h"

#include "page_ops.h"
#include "sciter_cache.h"

#include <korvelModuleArgs.h>
#include <sqmodules.h>
#include <sqstdaux.h>
#include <velorn.h>

#include <iterator>

namespace
{
// An integer parameter takes a float too, cut toward zero.
int64_t integer(HSQUIRRELVM vm, SQInteger idx)
{
  if (sq_gettype(vm, idx) == OT_FLOAT)
  {
    SQFloat f = 0;
    sq_getfloat(vm, idx, &f);
    return int64_t(f);
  }
  // Starts at 0 so that a failed read yields 0 and not an undefined number.
  SQInteger i = 0;
  sq_getinteger(vm, idx, &i);
  return int64_t(i);
}

SQInteger push_bool(HSQUIRRELVM vm, bool b)
{
  sq_pushbool(vm, b);
  return 1;
}

// Takes two masks, the bits to set and the bits to clear, so one call can do both: STATE_CHECKED
// with STATE_DISABLED checks a control and enables it.
SQInteger set_control_state(HSQUIRRELVM vm)
{
  page::set_control_state(bindvelorn::typed_string_arg(vm, 2), uint32_t(integer(vm, 3)), uint32_t(integer(vm, 4)));
  return 0;
}

SQInteger get_control_state(HSQUIRRELVM vm)
{
  sq_pushinteger(vm, SQInteger(page::get_control_state(bindvelorn::typed_string_arg(vm, 2))));
  return 1;
}

// The masks are template arguments because a native function gets nothing but the VM: each
// instantiation is a separate plain function that can stand in the table below.
template <uint32_t SET, uint32_t CLEAR>
SQInteger state_change(HSQUIRRELVM vm)
{
  page::set_control_state(bindvelorn::typed_string_arg(vm, 2), SET, CLEAR);
  return 0;
}

// The engine keeps a "disabled" bit, not an "enabled" one, hence the negation.
SQInteger is_enabled(HSQUIRRELVM vm) { return push_bool(vm, !(page::get_control_state(bindvelorn::typed_string_arg(vm, 2)) & ui::STATE_DISABLED)); }
SQInteger is_checked(HSQUIRRELVM vm) { return push_bool(vm, page::is_element_checked(bindvelorn::typed_string_arg(vm, 2))); }
SQInteger is_visible(HSQUIRRELVM vm) { return push_bool(vm, page::is_visible(bindvelorn::typed_string_arg(vm, 2))); }
SQInteger exists(HSQUIRRELVM vm) { return push_bool(vm, page::exists(bindvelorn::typed_string_arg(vm, 2))); }

// Uses visibility, as hide does: a hidden element keeps its place in the layout. display is the
// call that takes the space away too.
SQInteger show(HSQUIRRELVM vm)
{
  page::set_style_attribute(bindvelorn::typed_string_arg(vm, 2), "visibility", "visible");
  return 0;
}

SQInteger hide(HSQUIRRELVM vm)
{
  page::set_style_attribute(bindvelorn::typed_string_arg(vm, 2), "visibility", "hidden");
  return 0;
}

SQInteger display(HSQUIRRELVM vm)
{
  SQBool on = SQFalse;
  // Takes a value of whatever type by its truth, so null and 0 give "none".
  sq_tobool(vm, 3, &on);
  page::set_style_attribute(bindvelorn::typed_string_arg(vm, 2), "display", on ? "block" : "none");
  return 0;
}

SQInteger set_html(HSQUIRRELVM vm)
{
  page::set_html(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3));
  return 0;
}

SQInteger set_outer_html(HSQUIRRELVM vm)
{
  page::set_outer_html(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3));
  return 0;
}

SQInteger set_attribute(HSQUIRRELVM vm)
{
  page::set_attribute(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3), bindvelorn::typed_string_arg(vm, 4));
  return 0;
}

SQInteger set_style_attribute(HSQUIRRELVM vm)
{
  page::set_style_attribute(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3), bindvelorn::typed_string_arg(vm, 4));
  return 0;
}

SQInteger set_text(HSQUIRRELVM vm)
{
  page::set_text(bindvelorn::typed_string_arg(vm, 2), bindvelorn::typed_string_arg(vm, 3));
  return 0;
}

SQInteger hide_partial_overflow(HSQUIRRELVM vm)
{
  page::hide_partial_overflow(bindvelorn::typed_string_arg(vm, 2));
  return 0;
}

// The script value's own type picks the setter, so 1, 1.0, true and "1" reach the page as four
// different kinds of value. Null, tables and other types fall to the default case and leave the
// element as it is.
SQInteger set_value(HSQUIRRELVM vm)
{
  const char *id = bindvelorn::typed_string_arg(vm, 2);
  switch (sq_gettype(vm, 3))
  {
    case OT_INTEGER: page::set_value_int(id, integer(vm, 3)); break;
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(vm, 3, &f);
      page::set_value_float(id, f);
      break;
    }
    case OT_BOOL:
    {
      SQBool b = SQFalse;
      sq_getbool(vm, 3, &b);
      page::set_value_bool(id, b);
      break;
    }
    case OT_STRING: page::set_value_string(id, bindvelorn::typed_string_arg(vm, 3)); break;
    default: break;
  }
  return 0;
}

// Looks in the cache when there is no page and in the element otherwise, and answers in the script
// type that matches the value found. Where neither has a value it returns the caller's default, or
// null if none was given.
SQInteger get_value(HSQUIRRELVM vm)
{
  const char *id = bindvelorn::typed_string_arg(vm, 2);
  // Slots are "this", the id and the default, so exactly 3 means a default was passed:
  // getValue("a", 5) falls back to 5, getValue("a") to null.
  bool hasDefault = sq_gettop(vm) == 3;
  auto push_default = [&] {
    if (hasDefault)
      sq_push(vm, 3);
    else
      sq_pushnull(vm);
    return SQInteger(1);
  };
  ui::Engine *e = page::current();
  if (!e)
  {
    SciterCache::PendingValue v = sciter_cache().pendingValue(id);
    // The cache's own type numbers, not the engine's T_ constants: 1 integer, 2 float, 3 string, 4
    // bool, which is kept in the integer field.
    switch (v.type)
    {
      case 3: sq_pushstring(vm, v.s.c_str(), SQInteger(v.s.size())); return 1;
      case 1: sq_pushinteger(vm, v.i); return 1;
      case 2: sq_pushfloat(vm, v.f); return 1;
      case 4: sq_pushbool(vm, v.i != 0); return 1;
      default: return push_default();
    }
  }
  ui::Element *el = page::find_by_id(id);
  if (!el)
    return push_default();
  ui::Value v = e->getValue(el);
  switch (v.type)
  {
    case ui::T_INT: sq_pushinteger(vm, v.i); return 1;
    case ui::T_FLOAT: sq_pushfloat(vm, SQFloat(v.f)); return 1;
    case ui::T_BOOL: sq_pushbool(vm, v.i != 0); return 1;
    case ui::T_STRING:
      // A checkbox may report its state as text. It is turned into a bool here, because the string
      // "false" would count as true in a script's condition. Other controls, and other texts of a
      // checkbox, stay strings.
      if (e->controlType(el) == ui::CTL_CHECKBOX && (v.s == "true" || v.s == "false"))
        sq_pushbool(vm, v.s == "true");
      else
        sq_pushstring(vm, v.s.c_str(), SQInteger(v.s.size()));
      return 1;
    default: return push_default();
  }
}

// In the state_change entries the first mask is set and the second cleared, so enable is <0,
// STATE_DISABLED> and disable the same pair swapped. The "..." of getValue lets the optional
// default through.
const SQStdNativeDecl LAUNCHER_SCITER_FUNCTIONS[] = {
  {set_control_state, "setControlState(target: string, set: number, clear: number): null"},
  {get_control_state, "getControlState(id: string): int"},
  {state_change<0, ui::STATE_DISABLED>, "enable(target: string): null"},
  {state_change<ui::STATE_DISABLED, 0>, "disable(target: string): null"},
  {is_enabled, "isEnabled(id: string): bool"},
  {state_change<ui::STATE_CHECKED, 0>, "check(target: string): null"},
  {state_change<0, ui::STATE_CHECKED>, "uncheck(target: string): null"},
  {is_checked, "isChecked(id: string): bool"},
  {show, "show(target: string): null"},
  {hide, "hide(target: string): null"},
  {display, "display(target: string, visible: any): null"},
  {is_visible, "isVisible(id: string): bool"},
  {exists, "exists(id: string): bool"},
  {set_html, "setHtml(id: string, html: string): null"},
  {set_outer_html, "setOuterHtml(id: string, html: string): null"},
  {set_attribute, "setAttribute(target: string, name: string, value: string): null"},
  {set_style_attribute, "setStyleAttribute(target: string, name: string, value: string): null"},
  {set_text, "setText(id: string, text: string): null"},
  {hide_partial_overflow, "hidePartialOverflow(id: string): null"},
  {set_value, "setValue(id: string, value: any): null"},
  {get_value, "getValue(id: string, ...): any"},
};

// Names as scripts see them, paired with the engine's values, so scripts needn't hard-code bits.
const struct
{
  const char *name;
  uint32_t value;
} CONSTANTS[] = {
  {"STATE_LINK", ui::STATE_LINK},
  {"STATE_HOVER", ui::STATE_HOVER},
  {"STATE_ACTIVE", ui::STATE_ACTIVE},
  {"STATE_FOCUS", ui::STATE_FOCUS},
  {"STATE_VISITED", ui::STATE_VISITED},
  {"STATE_CURRENT", ui::STATE_CURRENT},
  {"STATE_CHECKED", ui::STATE_CHECKED},
  {"STATE_DISABLED", ui::STATE_DISABLED},
  {"STATE_READONLY", ui::STATE_READONLY},
  {"STATE_EXPANDED", ui::STATE_EXPANDED},
  {"STATE_COLLAPSED", ui::STATE_COLLAPSED},
  {"STATE_INCOMPLETE", ui::STATE_INCOMPLETE},
  {"STATE_ANIMATING", ui::STATE_ANIMATING},
  {"STATE_FOCUSABLE", ui::STATE_FOCUSABLE},
  {"STATE_ANCHOR", ui::STATE_ANCHOR},
  {"STATE_SYNTHETIC", ui::STATE_SYNTHETIC},
  {"STATE_OWNS_POPUP", ui::STATE_OWNS_POPUP},
  {"STATE_TABFOCUS", ui::STATE_TABFOCUS},
  {"STATE_EMPTY", ui::STATE_EMPTY},
  {"STATE_BUSY", ui::STATE_BUSY},
  {"STATE_POPUP", ui::STATE_POPUP},
  {"STATE_PRESSED", ui::STATE_PRESSED},
};
} // namespace

void bind_launcher_sciter(SqModules *module_mgr)
{
  bindvelorn::register_module(module_mgr, "launcher.sciter", LAUNCHER_SCITER_FUNCTIONS, int(std::size(LAUNCHER_SCITER_FUNCTIONS)), nullptr, 0,
    [](HSQUIRRELVM vm) {
      // The constants are integers, not functions, so they can't go in the declaration table and
      // are added by this callback.
      for (const auto &c : CONSTANTS)
        bindvelorn::set_int_slot(vm, c.name, SQInteger(c.value));
    });
}
