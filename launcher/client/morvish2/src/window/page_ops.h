// The page operations the scripts use, whether or not the page exists.
//
// With a page each operation acts on it at once and remembers itself in
// the update cache; without one it records a pending update, and the reads
// answer from the pending updates. Targets: an id operation takes an
// element id only; an id-or-selector operation takes an id (ASCII letters,
// digits, '_' and '-') or any other text as a CSS selector addressing every
// matching element. Texts are UTF-8. Main thread only.
#pragma once

#include <ui_engine.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace page
{
// The page, or null while none exists (set by the window when it attaches
// the page and cleared when the window goes).
ui::Engine *current();
void set_current(ui::Engine *engine);

bool is_element_id(const char *target);
// The first element with this id; the id is CSS-escaped into the selector.
ui::Element *find_by_id(const char *id);
// The elements an id-or-selector target addresses; logs when none.
std::vector<ui::Element *> targets(const char *target);

void set_control_state(const char *target, uint32_t set, uint32_t clear);
uint32_t get_control_state(const char *id);
bool is_element_checked(const char *id);
bool is_visible(const char *id);
bool exists(const char *id);
void set_html(const char *id, const char *html);
void set_outer_html(const char *id, const char *html);
void set_attribute(const char *target, const char *name, const char *value);
void set_style_attribute(const char *target, const char *name, const char *value);
void set_text(const char *id, const char *text);
void hide_partial_overflow(const char *id);
void set_value_int(const char *id, int64_t v);
void set_value_float(const char *id, float v);
void set_value_bool(const char *id, bool v);
void set_value_string(const char *id, const char *v);
void update_carousel(const char *markup);

// Reads by id for the cache's replay: empty when the element or value is missing.
std::string read_attribute(const char *id, const char *name);
std::string read_html(const char *id, bool outer);
std::string read_style(const char *id, const char *name);
std::string read_text(const char *id);
std::string read_value_text(const char *id);
} // namespace page
