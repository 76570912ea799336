// CSS selectors over the page tree.
//
// Supported: type and universal selectors, #id, .class, attribute tests
// ([a], [a=v], ~=, |=, ^=, $=, *= with an optional "i" flag), the
// structural pseudo-classes :first-child, :last-child, :only-child,
// :nth-child(an+b | odd | even) and :empty, the combinators descendant, >,
// + and ~, and comma lists; identifiers and strings take CSS escapes.
// Anything else makes the whole selector invalid (it matches nothing).
#pragma once

#include "ui_dom.h"

#include <string>
#include <vector>

namespace ui
{
// Longer selector texts are refused: a page's selectors are short, and a
// bound keeps a hostile one from costing more than its parse.
constexpr size_t MAX_SELECTOR_BYTES = 64 * 1024;

class Selector
{
public:
  // False, and an empty selector, for an invalid text.
  bool parse(const char *text, size_t len);
  bool parse(const std::string &text) { return parse(text.data(), text.size()); }
  bool matches(const Node &e) const;
  // The matches among `from` and every element below it, in document order.
  void selectAll(Node *from, std::vector<Node *> &out) const;
  bool empty() const { return alternatives.empty(); }
  // True, with the id, when the selector is nothing but one id test
  // ("#x" or "[id='x']"), which an index answers.
  bool isIdOnly(std::string &id) const;

  struct Simple
  {
    enum Kind : uint8_t
    {
      Id,
      Class,
      Attr,
      NthChild, // a, b
      LastChild,
      OnlyChild,
      Empty,
    } kind;
    char op = 0; // Attr: 0 presence, '=', '~', '|', '^', '$', '*'
    bool icase = false;
    int a = 0, b = 0;
    std::string name, value;
  };
  struct Compound
  {
    std::string tag; // empty: any
    std::vector<Simple> tests;
    char combinator = 0; // how this compound relates to the one after it: ' ', '>', '+', '~'
  };
  using Complex = std::vector<Compound>;

private:
  std::vector<Complex> alternatives;
};

// The text as a CSS string body: safe between single or double quotes.
std::string css_escape_string(const std::string &text);
} // namespace ui
