/*
 * Carries out a script's change or question on the live engine or, while the engine pointer is
 * null, on the update cache. A change tests that pointer before it acts: without a page it leaves
 * a pending record, with one it notes the update in the cache and then acts. The cache applies its
 * records through these same operations, so an applied update is remembered again. The pointer
 * must be set before records are applied and must still be set while they are replayed, because
 * the replay reads values back through it.
 */
#include "page_ops.h"

#include "page_behaviors.h"
#include "sciter_cache.h"

#include <ui_selector.h>
#include <util/kvl_log.h>

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace page
{
namespace
{
ui::Engine *the_page = nullptr;

// Only the length of the prefix is compared, so longer text after it still matches, while a value
// shorter than the prefix does not.
bool begins_with_nocase(const std::string &s, const char *prefix) { return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0; }

// Updates the element at once, as the SDK's update-and-render call does; the
// headless engine has nothing to render but the view hears of the change.
void render(ui::Element *el) { the_page->update(el); }
} // namespace

ui::Engine *current() { return the_page; }
void set_current(ui::Engine *engine) { the_page = engine; }

// Decides how a target is read: "btn-ok_2" is an id, ".row td" a selector. A bare word such as
// "div" passes too, so it means the element with that id, not the tag.
bool is_element_id(const char *target)
{
  if (!target || !*target)
    return false;
  // The cast matters for UTF-8 text: isalnum is undefined for the negative values a plain char may
  // hold.
  for (const char *p = target; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '_' && *p != '-')
      return false;
  return true;
}

// Selector texts of more than this are not built: an id that long is no id
// of the page.
constexpr size_t MAX_ID_SELECTOR_BYTES = 2048;

ui::Element *find_by_id(const char *id)
{
  if (!the_page || !id)
    return nullptr;
  // The attribute form also takes an id that begins with a digit, which "#" would not without
  // escaping.
  std::string sel = "[id='" + ui::css_escape_string(id) + "']";
  if (sel.size() > MAX_ID_SELECTOR_BYTES)
    return nullptr;
  std::vector<ui::Element *> found;
  the_page->select(nullptr, sel.c_str(), found);
  return found.empty() ? nullptr : found[0];
}

std::vector<ui::Element *> targets(const char *target)
{
  std::vector<ui::Element *> out;
  if (!the_page || !target)
    return out;
  if (is_element_id(target))
  {
    if (ui::Element *e = find_by_id(target))
      out.push_back(e);
    else
      logdbg("DOM element %s not found", target);
    return out;
  }
  // The selector is run once for each child of the root, in order, into the one list.
  if (ui::Element *root = the_page->root())
    for (int i = 0, n = the_page->childCount(root); i < n; i++)
      the_page->select(the_page->child(root, i), target, out);
  if (out.empty())
    logdbg("No DOM elements matching selector %s", target);
  return out;
}

void set_control_state(const char *target, uint32_t set, uint32_t clear)
{
  if (!the_page)
    return sciter_cache().add2Int(UPD_STATE, target, set, clear);
  sciter_cache().addMod(UPD_STATE, target);
  // The state of a single id can be read back from the page before a rebuild; a selector's cannot,
  // so its bits are kept in the cache.
  if (!is_element_id(target))
    sciter_cache().keepSelectorState(target, set, clear);
  for (ui::Element *e : targets(target))
  {
    the_page->setState(e, set, clear);
    render(e);
  }
}

uint32_t get_control_state(const char *id)
{
  // Without a page, a bit that no pending change has set reads as 0.
  if (!the_page)
    return sciter_cache().pendingState(id);
  ui::Element *e = find_by_id(id);
  return e ? the_page->getState(e) : 0;
}

bool is_element_checked(const char *id)
{
  if (get_control_state(id) & ui::STATE_CHECKED)
    return true;
  if (the_page)
    return false;
  // Without a page a pending value counts as well: set_value_bool("opt", true) leaves type 4 with
  // i = 1, which is checked. A pending text "1" is type 3 and does not count.
  SciterCache::PendingValue v = sciter_cache().pendingValue(id);
  return (v.type == 4 || v.type == 1) && v.i != 0;
}

bool is_visible(const char *id)
{
  if (!the_page)
  {
    // With nothing pending both defaults are empty, so the element counts as visible, as does one
    // that the live page does not have.
    std::string vis = sciter_cache().pendingKeyVal(UPD_STYLE, id, "visibility", "");
    std::string disp = sciter_cache().pendingKeyVal(UPD_STYLE, id, "display", "");
    return strcasecmp(vis.c_str(), "hidden") != 0 && strcasecmp(disp.c_str(), "none") != 0;
  }
  ui::Element *e = find_by_id(id);
  if (!e)
    return true;
  std::string v;
  if (the_page->getStyle(e, "visibility", v) && begins_with_nocase(v, "hidden"))
    return false;
  v.clear();
  return !(the_page->getStyle(e, "display", v) && begins_with_nocase(v, "none"));
}

// Without a page, a pending update of any kind for the id counts as existence.
bool exists(const char *id) { return the_page ? find_by_id(id) != nullptr : sciter_cache().hasPending(id); }

void set_html(const char *id, const char *html)
{
  if (!the_page)
    return sciter_cache().addVal(UPD_HTML, id, html);
  // Only the fact of the change is remembered, not the markup. The replay reads the content back
  // from the page, with whatever changed in it since.
  sciter_cache().addMod(UPD_HTML, id);
  if (ui::Element *e = find_by_id(id))
    the_page->setHtml(e, html, strlen(html), ui::SIH_REPLACE_CONTENT);
}

void set_outer_html(const char *id, const char *html)
{
  if (!the_page)
    return sciter_cache().addVal(UPD_OUTER_HTML, id, html);
  sciter_cache().addMod(UPD_OUTER_HTML, id);
  // This replaces the element itself, so later lookups by this id, the replay's among them, find
  // the new one only if its markup carries the same id.
  if (ui::Element *e = find_by_id(id))
    the_page->setHtml(e, html, strlen(html), ui::SOH_REPLACE);
}

void set_attribute(const char *target, const char *name, const char *value)
{
  if (!the_page)
    return sciter_cache().addKeyVal(UPD_ATTRIBUTE, target, name, value);
  // The name is part of the entry, so two attributes of one target are remembered side by side.
  sciter_cache().addMod(UPD_ATTRIBUTE, target, name);
  if (!is_element_id(target))
    sciter_cache().keepSelectorValue(UPD_ATTRIBUTE, target, name, value);
  for (ui::Element *e : targets(target))
  {
    the_page->setAttribute(e, name, value);
    render(e);
  }
}

void set_style_attribute(const char *target, const char *name, const char *value)
{
  if (!the_page)
    return sciter_cache().addKeyVal(UPD_STYLE, target, name, value);
  sciter_cache().addMod(UPD_STYLE, target, name);
  if (!is_element_id(target))
    sciter_cache().keepSelectorValue(UPD_STYLE, target, name, value);
  for (ui::Element *e : targets(target))
  {
    the_page->setStyle(e, name, value);
    render(e);
  }
}

void set_text(const char *id, const char *text)
{
  if (!the_page)
    return sciter_cache().addVal(UPD_TEXT, id, text);
  sciter_cache().addMod(UPD_TEXT, id);
  if (ui::Element *e = find_by_id(id))
    the_page->setText(e, text);
}

void hide_partial_overflow(const char *id)
{
  if (!the_page)
    return sciter_cache().addAction(UPD_HIDE_OVERFLOW, id);
  sciter_cache().addMod(UPD_HIDE_OVERFLOW, id);
  ui::Element *e = find_by_id(id);
  int n = e ? the_page->childCount(e) : 0;
  if (!n)
    return;
  ui::Rect box, child;
  // Both boxes are taken relative to the root, so their edges compare directly. With a parent from
  // 0 to 100, a child from 90 to 110 is hidden and one from 80 to 100 stays. Nothing here makes a
  // hidden child visible again.
  the_page->location(e, ui::ROOT_RELATIVE | ui::CONTENT_BOX, box);
  bool hid = false;
  for (int i = 0; i < n; i++)
  {
    ui::Element *c = the_page->child(e, i);
    the_page->location(c, ui::ROOT_RELATIVE | ui::CONTENT_BOX, child);
    if (child.left < box.left || child.top < box.top || child.right > box.right || child.bottom > box.bottom)
    {
      the_page->setStyle(c, "visibility", "hidden");
      hid = true;
    }
  }
  if (hid)
    render(e);
}

void set_value_int(const char *id, int64_t v)
{
  // Cut to the low 32 bits before the branch, so the pending, remembered and live values agree:
  // 4294967301 becomes 5 and 4294967295 becomes -1.
  int32_t low = int32_t(uint32_t(uint64_t(v)));
  if (!the_page)
    return sciter_cache().addValInt(UPD_VALUE_INT, id, low);
  sciter_cache().addModInt(UPD_VALUE_INT, id, low);
  if (ui::Element *e = find_by_id(id))
    the_page->setValue(e, ui::Value::ofInt(low));
}

void set_value_float(const char *id, float v)
{
  if (!the_page)
    return sciter_cache().addValFloat(UPD_VALUE_FLOAT, id, v);
  sciter_cache().addModFloat(UPD_VALUE_FLOAT, id, v);
  if (ui::Element *e = find_by_id(id))
    the_page->setValue(e, ui::Value::ofFloat(v));
}

void set_value_bool(const char *id, bool v)
{
  if (!the_page)
    return sciter_cache().addValInt(UPD_VALUE_BOOL, id, v ? 1 : 0);
  // Stored as 1 or 0 in an integer record, but under its own kind, so a bool stays distinct from
  // an integer.
  sciter_cache().addModInt(UPD_VALUE_BOOL, id, v ? 1 : 0);
  if (ui::Element *e = find_by_id(id))
    the_page->setValue(e, ui::Value::ofBool(v));
}

void set_value_string(const char *id, const char *v)
{
  if (!the_page)
    return sciter_cache().addVal(UPD_VALUE_STRING, id, v);
  sciter_cache().addMod(UPD_VALUE_STRING, id);
  if (ui::Element *e = find_by_id(id))
    the_page->setValue(e, ui::Value::ofString(v));
}

void update_carousel(const char *markup)
{
  // The carousel has no target; the empty name gives all its updates one shared record.
  if (!the_page)
    return sciter_cache().addVal(UPD_CAROUSEL, "", markup);
  sciter_cache().addMod(UPD_CAROUSEL, "");
  if (markup && *markup)
    carousel_update(markup);
}

std::string read_attribute(const char *id, const char *name)
{
  std::string v;
  // A found element implies a page, so the engine pointer needs no test of its own here or in the
  // other reads.
  if (ui::Element *e = find_by_id(id))
    the_page->getAttribute(e, name, v);
  return v;
}

std::string read_html(const char *id, bool outer)
{
  ui::Element *e = find_by_id(id);
  return e ? the_page->getHtml(e, outer) : std::string();
}

std::string read_style(const char *id, const char *name)
{
  std::string v;
  if (ui::Element *e = find_by_id(id))
    the_page->getStyle(e, name, v);
  return v;
}

std::string read_text(const char *id)
{
  ui::Element *e = find_by_id(id);
  return e ? the_page->getText(e) : std::string();
}

std::string read_value_text(const char *id)
{
  ui::Element *e = find_by_id(id);
  ui::Value v = e ? the_page->getValue(e) : ui::Value();
  // A value of another type gives empty text; it is not converted.
  return v.type == ui::T_STRING ? v.s : std::string();
}
} // namespace page
