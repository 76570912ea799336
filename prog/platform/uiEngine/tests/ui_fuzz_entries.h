// The page engine's readers of outside data as entries taking arbitrary
// bytes: the libFuzzer targets in ../fuzz call them, and the corpus replay
// test runs the saved corpora through them in every ordinary build.
#pragma once

#include <ui_css.h>
#include <ui_engine.h>
#include <ui_html.h>
#include <ui_selector.h>

#include <algorithm>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>

// A page loads, serializes, and every element is reachable by "*".
inline void fuzz_html(const uint8_t *data, size_t size)
{
  ui::Engine e;
  if (!e.loadHtml(reinterpret_cast<const char *>(data), size) || !e.root())
    abort();
  std::string markup = e.getHtml(e.root(), true);
  size_t walked = 0;
  ui::walk_elements(e.root(), [&](ui::Node *) { return ++walked, true; });
  std::vector<ui::Element *> all;
  if (!e.select(nullptr, "*", all) || all.size() != walked)
    abort();
  e.setHtml(e.root(), markup.data(), markup.size(), ui::SIH_APPEND_AFTER_LAST);
  auto doc = ui::parse_html_document(markup.data(), markup.size());
  if (!doc)
    abort();
  ui::dump_tree(*doc);
}

// Any text either is refused or selects without fault; any text escaped as a
// CSS string finds the element whose id it is.
inline void fuzz_selector(const uint8_t *data, size_t size)
{
  static const char PAGE[] = "<div id=a class='x y'><p lang=en-GB title=t>1</p><p>2<b>3</b></p></div><ul><li><li></ul>";
  ui::Engine e;
  e.loadHtml(PAGE, sizeof(PAGE) - 1);
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<ui::Element *> out;
  if (text.find('\0') == std::string::npos)
    e.select(nullptr, text.c_str(), out);
  std::string id = text.substr(0, text.find('\0'));
  if (id.empty())
    return;
  std::vector<ui::Element *> ps;
  e.select(nullptr, "p", ps);
  e.setAttribute(ps[1], "id", id.c_str());
  out.clear();
  std::string sel = "[id='" + ui::css_escape_string(id) + "']";
  if (sel.size() <= ui::MAX_SELECTOR_BYTES &&
      (!e.select(nullptr, sel.c_str(), out) || std::find(out.begin(), out.end(), ps[1]) == out.end()))
    abort();
}

// Declarations written back read back the same; style sheets never fault.
inline void fuzz_style(const uint8_t *data, size_t size)
{
  const char *text = reinterpret_cast<const char *>(data);
  ui::Declarations d = ui::parse_declarations(text, size);
  std::string written = ui::serialize_declarations(d);
  if (ui::parse_declarations(written.data(), written.size()) != d)
    abort();
  ui::parse_behavior_rules(text, size);
}
