// Selectors are matched right to left: the last compound against the
// element, then each combinator walks to the candidates for the compound
// before it. Descendant and general-sibling steps backtrack.
#include "ui_selector.h"
#include "ui_whitespace.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_set>

namespace ui
{
namespace
{
// Appends one code point as UTF-8, high bits first. Example: 0xE9 is below 0x800, so it gives 0xC0
// | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string &out, uint32_t cp)
{
  // An escape can spell up to six hex digits, so values past Unicode's end, lone surrogates and
  // zero reach here; each becomes U+FFFD, which keeps the output valid UTF-8.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = 0xFFFD;
  if (cp < 0x80)
    out += char(cp);
  else if (cp < 0x800)
    out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
  else if (cp < 0x10000)
    out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
  else
    out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F)), out += char(0x80 | (cp >> 6 & 0x3F)),
      out += char(0x80 | (cp & 0x3F));
}

// Bytes from 0x80 up count as name characters, so multi-byte UTF-8 names are copied through byte
// by byte, without decoding.
bool is_name_start(unsigned char c) { return isalpha(c) || c == '_' || c >= 0x80; }
bool is_name_char(unsigned char c) { return is_name_start(c) || isdigit(c) || c == '-'; }

// A cursor over the text, which need not end in a zero byte. Each grammar method consumes what it
// accepts; after a false the cursor may stand anywhere, because one failure makes Selector::parse
// drop the whole selector.
struct Parser
{
  const char *p, *end;

  bool atEnd() const { return p >= end; }
  // Zero stands for the end but may also be a byte of the text, so atEnd() decides where a
  // selector really stops.
  char peek() const { return p < end ? *p : 0; }
  void skipWs()
  {
    while (p < end && is_css_space(*p))
      p++;
  }
  bool validEscape(const char *at) const { return at + 1 < end && at[0] == '\\' && at[1] != '\n'; }

  // escape: '\' (hex{1,6} ws? | any but newline)
  void escape(std::string &out)
  {
    // The caller has checked that a byte follows the backslash, hence the read without a bounds
    // test.
    p++;
    if (isxdigit((unsigned char)*p))
    {
      uint32_t cp = 0;
      for (int i = 0; i < 6 && p < end && isxdigit((unsigned char)*p); i++, p++)
        cp = cp * 16 + uint32_t(isdigit((unsigned char)*p) ? *p - '0' : (tolower(*p) - 'a' + 10));
      // One white space character ends a hex escape and belongs to it: "\31 23" reads as "123",
      // where "\3123" would be a single code point.
      if (p < end && is_css_space(*p))
        p++;
      append_utf8(out, cp);
    }
    else
      out += *p++;
  }

  // ident: '-'? (name-start | escape) (name-char | escape)*  |  '--' name-char*
  bool ident(std::string &out)
  {
    out.clear();
    const char *start = p;
    if (peek() == '-')
      out += *p++;
    // A second dash completes the start of a name, so "--x" and even "--" pass; a dash followed by
    // a digit, as in "-1", fails and the cursor goes back.
    if (peek() == '-' && out.size() == 1)
      out += *p++;
    else if (!atEnd() && is_name_start((unsigned char)*p))
      out += *p++;
    else if (validEscape(p))
      escape(out);
    else
    {
      p = start;
      return false;
    }
    while (!atEnd())
    {
      if (is_name_char((unsigned char)*p))
        out += *p++;
      else if (validEscape(p))
        escape(out);
      else
        break;
    }
    return true;
  }

  // string: '"' ... '"' | "'" ... "'"
  bool string(std::string &out)
  {
    char q = *p++;
    out.clear();
    while (p < end && *p != q)
    {
      if (*p == '\n')
        return false;
      if (*p == '\\')
      {
        // A backslash before a line feed continues the string on the next line and adds nothing to
        // the value. One at the very end of the text is skipped, and the missing quote then fails
        // the string.
        if (p + 1 < end && p[1] == '\n')
          p += 2;
        else if (p + 1 >= end)
          p++;
        else
          escape(out);
      }
      else
        out += *p++;
    }
    if (p >= end)
      return false;
    p++;
    return true;
  }

  // attrib: '[' ws* ident ws* (('=' | '~=' | '|=' | '^=' | '$=' | '*=') ws* (ident | string) ws* ('i' ws*)?)? ']'
  bool attrib(Selector::Simple &s)
  {
    p++;
    skipWs();
    s.kind = Selector::Simple::Attr;
    if (!ident(s.name))
      return false;
    for (char &c : s.name)
      c = char(tolower((unsigned char)c));
    skipWs();
    if (peek() == ']')
    {
      p++;
      return true;
    }
    // strchr also finds the terminating zero of its list, so peek() is tested as well; otherwise
    // the end of the text would pass as an operator.
    if (peek() == '=')
      s.op = '=', p++;
    else if (strchr("~|^$*", peek()) && peek() && p + 1 < end && p[1] == '=')
      s.op = *p, p += 2;
    else
      return false;
    skipWs();
    if (peek() == '"' || peek() == '\'')
    {
      if (!string(s.value))
        return false;
    }
    else if (!ident(s.value))
      return false;
    skipWs();
    // The flag has to stand apart from an unquoted value: [a=b i] ignores case, while [a=bi] asks
    // for the value "bi".
    if (peek() == 'i' || peek() == 'I')
    {
      s.icase = true;
      p++;
      skipWs();
    }
    if (peek() != ']')
      return false;
    p++;
    return true;
  }

  // nth: 'odd' | 'even' | integer | integer? 'n' (ws* ['+'|'-'] ws* digits)?
  bool nth(int &a, int &b)
  {
    skipWs();
    std::string word;
    // A formula can start like a name too ("n+1", "-n+3"), so when the word is neither keyword the
    // cursor returns and the text is read again as numbers.
    const char *save = p;
    if (ident(word))
    {
      for (char &c : word)
        c = char(tolower((unsigned char)c));
      if (word == "odd")
        return a = 2, b = 1, true;
      if (word == "even")
        return a = 2, b = 0, true;
      p = save;
    }
    bool hasA = false;
    int sign = 1;
    if (peek() == '+' || peek() == '-')
      sign = *p++ == '-' ? -1 : 1;
    long num = 0;
    bool digits = false;
    // The bound stops the value at 999999999 at most, which fits an int with either sign. Digits
    // beyond it stay unread and make the test for ')' in pseudo fail.
    while (!atEnd() && isdigit((unsigned char)*p) && num < 100000000)
      num = num * 10 + (*p++ - '0'), digits = true;
    if (peek() == 'n' || peek() == 'N')
    {
      p++;
      hasA = true;
      // A bare "n" means a step of 1. Example: "-n+3" gives a = -1 and b = 3, which selects the
      // first three children.
      a = int(sign * (digits ? num : 1));
      skipWs();
      b = 0;
      if (peek() == '+' || peek() == '-')
      {
        int bs = *p++ == '-' ? -1 : 1;
        skipWs();
        long bn = 0;
        bool bd = false;
        while (!atEnd() && isdigit((unsigned char)*p) && bn < 100000000)
          bn = bn * 10 + (*p++ - '0'), bd = true;
        if (!bd)
          return false;
        b = int(bs * bn);
      }
      return true;
    }
    if (!digits || hasA)
      return false;
    a = 0;
    b = int(sign * num);
    return true;
  }

  // pseudo: ':' ident ('(' nth ')')?
  bool pseudo(Selector::Simple &s)
  {
    p++;
    std::string name;
    if (!ident(name))
      return false;
    for (char &c : name)
      c = char(tolower((unsigned char)c));
    using S = Selector::Simple;
    // Stored as nth-child with a = 0 and b = 1, so matching needs no separate case for it.
    if (name == "first-child")
      s.kind = S::NthChild, s.a = 0, s.b = 1;
    else if (name == "last-child")
      s.kind = S::LastChild;
    else if (name == "only-child")
      s.kind = S::OnlyChild;
    else if (name == "empty")
      s.kind = S::Empty;
    else if (name == "nth-child" && peek() == '(')
    {
      p++;
      s.kind = S::NthChild;
      if (!nth(s.a, s.b))
        return false;
      skipWs();
      if (peek() != ')')
        return false;
      p++;
    }
    else
      return false;
    return true;
  }

  // compound: (ident | '*')? ('#' ident | '.' ident | attrib | pseudo)*   (at least one part)
  bool compound(Selector::Compound &c)
  {
    bool any = false;
    // '*' leaves the tag empty, which compound_matches takes as any element.
    if (peek() == '*')
      p++, any = true;
    else if (ident(c.tag))
    {
      for (char &ch : c.tag)
        ch = char(tolower((unsigned char)ch));
      any = true;
    }
    for (;;)
    {
      Selector::Simple s{};
      char ch = peek();
      if (ch == '#' || ch == '.')
      {
        p++;
        s.kind = ch == '#' ? Selector::Simple::Id : Selector::Simple::Class;
        if (!ident(s.name))
          return false;
      }
      else if (ch == '[')
      {
        if (!attrib(s))
          return false;
      }
      else if (ch == ':')
      {
        if (!pseudo(s))
          return false;
      }
      else
        break;
      c.tests.push_back(std::move(s));
      any = true;
    }
    // False when nothing was read, which is what rejects "a >", "a,,b" and an empty text.
    return any;
  }

  // complex: compound (combinator compound)*
  bool complex(Selector::Complex &out)
  {
    skipWs();
    for (;;)
    {
      Selector::Compound c;
      if (!compound(c))
        return false;
      out.push_back(std::move(c));
      // White space is a combinator only when another compound follows. It is skipped first and
      // then judged by what comes next, so "a , b" and a trailing space do not become descendant
      // steps.
      const char *beforeWs = p;
      skipWs();
      char ch = peek();
      if (atEnd() || ch == ',')
        return true;
      if (ch == '>' || ch == '+' || ch == '~')
      {
        p++;
        skipWs();
        // The combinator is kept on the compound to its left; matches_from therefore reads it from
        // cx[i - 1].
        out.back().combinator = ch;
      }
      else if (p != beforeWs)
        out.back().combinator = ' ';
      else
        return false;
    }
  }
};

bool ieq(const std::string &a, const std::string &b)
{
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Each case compares lengths before calling eq, which reads n bytes from both sides. An empty
// value matches nothing for ^=, $=, *= and ~=.
bool attr_matches(const Selector::Simple &s, const std::string &v)
{
  const std::string &w = s.value;
  auto eq = [&](const char *x, const char *y, size_t n) { return s.icase ? strncasecmp(x, y, n) == 0 : memcmp(x, y, n) == 0; };
  switch (s.op)
  {
    case 0: return true;
    case '=': return v.size() == w.size() && eq(v.data(), w.data(), w.size());
    case '^': return !w.empty() && v.size() >= w.size() && eq(v.data(), w.data(), w.size());
    case '$': return !w.empty() && v.size() >= w.size() && eq(v.data() + v.size() - w.size(), w.data(), w.size());
    case '*':
      if (w.empty())
        return false;
      for (size_t i = 0; i + w.size() <= v.size(); i++)
        if (eq(v.data() + i, w.data(), w.size()))
          return true;
      return false;
    case '|':
      // Equal, or a prefix that ends at a dash: "en" matches "en" and "en-US" but not "english".
      return (v.size() == w.size() && eq(v.data(), w.data(), w.size())) ||
             (v.size() > w.size() && eq(v.data(), w.data(), w.size()) && v[w.size()] == '-');
    case '~':
    {
      if (w.empty() || w.find_first_of(" \t\n\r\f") != std::string::npos)
        return false;
      size_t pos = 0;
      while ((pos = v.find_first_not_of(" \t\n\r\f", pos)) != std::string::npos)
      {
        size_t e = v.find_first_of(" \t\n\r\f", pos);
        size_t len = (e == std::string::npos ? v.size() : e) - pos;
        if (len == w.size() && eq(v.data() + pos, w.data(), len))
          return true;
        pos += len;
      }
      return false;
    }
  }
  return false;
}

// Position among the parent's element children, 1-based (a root counts as the only child).
int position(const Node &e, bool fromEnd)
{
  if (!e.parent || e.parent->type == NodeType::Document)
    return 1;
  int pos = 0;
  const auto &kids = e.parent->children;
  if (!fromEnd)
  {
    // The comma expression counts every element child and then stops at e itself, so e is included
    // and text or comments between elements do not shift the number.
    for (const auto &c : kids)
      if (c->isElement() && (pos++, c.get() == &e))
        break;
  }
  else
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if ((*it)->isElement() && (pos++, it->get() == &e))
        break;
  return pos;
}

bool simple_matches(const Selector::Simple &s, const Node &e)
{
  using S = Selector::Simple;
  switch (s.kind)
  {
    case S::Id:
    {
      const std::string *id = e.attr("id");
      return id && *id == s.name;
    }
    case S::Class: return e.hasClass(s.name);
    case S::Attr:
      // The selector's name was lowercased by attrib while an attribute may keep capitals, so
      // names compare without case. The first attribute of that name decides.
      for (const auto &a : e.attrs)
        if (ieq(a.first, s.name))
          return attr_matches(s, a.second);
      return false;
    case S::NthChild:
    {
      int n = position(e, false) - s.b;
      // Solves a*k + b = position for k >= 0. With -n+3, position 2 gives n = -1 and k = 1, a
      // match; position 5 gives n = 2 and k = -2, refused by the sign test.
      return s.a == 0 ? n == 0 : n / s.a >= 0 && n % s.a == 0;
    }
    case S::LastChild: return position(e, true) == 1;
    case S::OnlyChild: return position(e, false) == 1 && position(e, true) == 1;
    case S::Empty:
      // Text of white space alone already counts as content; comments and empty text nodes do not.
      for (const auto &c : e.children)
        if (c->isElement() || (c->type == NodeType::Text && !c->text.empty()))
          return false;
      return true;
  }
  return false;
}

bool compound_matches(const Selector::Compound &c, const Node &e)
{
  if (!e.isElement())
    return false;
  // The selector's tag is lowercase. HTML elements are compared exactly, other namespaces without
  // case, so an SVG linearGradient can still be found.
  if (!c.tag.empty() && !(e.ns == Namespace::Html ? e.tag == c.tag : ieq(e.tag, c.tag)))
    return false;
  for (const auto &s : c.tests)
    if (!simple_matches(s, e))
      return false;
  return true;
}

const Node *element_parent(const Node &e) { return e.parent && e.parent->isElement() ? e.parent : nullptr; }

// Scans the parent's children from the first one, so each call costs up to the number of siblings.
const Node *previous_element(const Node &e)
{
  if (!e.parent)
    return nullptr;
  const Node *prev = nullptr;
  for (const auto &c : e.parent->children)
  {
    if (c.get() == &e)
      return prev;
    if (c->isElement())
      prev = c.get();
  }
  return nullptr;
}

// Failed (compound, element) pairs of one match: with them a descendant or
// sibling step tries each candidate once per compound, so a long selector on
// a deep page costs its length times the depth, not the number of paths.
struct Memo
{
  std::unordered_set<uint64_t> failed;
  static uint64_t key(size_t i, const Node *e) { return uint64_t(uintptr_t(e)) * 64 + i; }
};

bool matches_from(const Selector::Complex &cx, size_t i, const Node &e, Memo &memo);

bool matches_memo(const Selector::Complex &cx, size_t i, const Node &e, Memo &memo)
{
  uint64_t k = Memo::key(i, &e);
  if (memo.failed.count(k))
    return false;
  if (matches_from(cx, i, e, memo))
    return true;
  // Only failures are stored: a success travels straight up through the callers and ends the
  // match.
  memo.failed.insert(k);
  return false;
}

// Does the complex selector's part up to `i` match with `e` as compound i?
bool matches_from(const Selector::Complex &cx, size_t i, const Node &e, Memo &memo)
{
  if (!compound_matches(cx[i], e))
    return false;
  if (i == 0)
    return true;
  char comb = cx[i - 1].combinator;
  switch (comb)
  {
    case '>':
    {
      // A child or adjacent step has one candidate, so nothing is retried here; the memo is handed
      // on for the steps further left.
      const Node *p = element_parent(e);
      return p && matches_from(cx, i - 1, *p, memo);
    }
    case '+':
    {
      const Node *p = previous_element(e);
      return p && matches_from(cx, i - 1, *p, memo);
    }
    case '~':
      for (const Node *p = previous_element(e); p; p = previous_element(*p))
        if (matches_memo(cx, i - 1, *p, memo))
          return true;
      return false;
    default:
      // The nearest fitting ancestor may be the wrong one. For "a > b c" with a b nested in
      // another b, the inner b fails its parent test and the walk goes on to the outer.
      for (const Node *p = element_parent(e); p; p = element_parent(*p))
        if (matches_memo(cx, i - 1, *p, memo))
          return true;
      return false;
  }
}
} // namespace

bool Selector::parse(const char *text, size_t len)
{
  // A failure anywhere clears the alternatives already read, so "a, [" matches nothing. Those that
  // are kept hold at least one compound, which lets the matching code use size() - 1.
  alternatives.clear();
  if (!text || len > MAX_SELECTOR_BYTES)
    return false;
  Parser ps{text, text + len};
  for (;;)
  {
    Complex cx;
    if (!ps.complex(cx))
    {
      alternatives.clear();
      return false;
    }
    alternatives.push_back(std::move(cx));
    if (ps.atEnd())
      return true;
    ps.p++; // ','
  }
}

bool Selector::matches(const Node &e) const
{
  for (const Complex &cx : alternatives)
  {
    // Fresh for each alternative: the keys hold a compound's index but not its selector, so a
    // shared memo would let one alternative's failures hide another's matches.
    Memo memo;
    if (matches_from(cx, cx.size() - 1, e, memo))
      return true;
  }
  return false;
}

void Selector::selectAll(Node *from, std::vector<Node *> &out) const
{
  // A failure of a compound at an element does not depend on where the
  // match started, so one memo per alternative serves the whole walk.
  std::vector<Memo> memos(alternatives.size());
  walk_elements(from, [&](Node *e) {
    for (size_t a = 0; a < alternatives.size(); a++)
      if (matches_from(alternatives[a], alternatives[a].size() - 1, *e, memos[a]))
      {
        out.push_back(e);
        // An element that fits several alternatives is listed once.
        break;
      }
    return true;
  });
}

bool Selector::isIdOnly(std::string &id) const
{
  if (alternatives.size() != 1 || alternatives[0].size() != 1)
    return false;
  const Compound &c = alternatives[0][0];
  // "*#x" qualifies too, since '*' leaves the tag empty. A test with the "i" flag does not, as it
  // may match ids spelled differently.
  if (!c.tag.empty() || c.tests.size() != 1)
    return false;
  const Simple &t = c.tests[0];
  bool ok = t.kind == Simple::Id || (t.kind == Simple::Attr && t.op == '=' && !t.icase && t.name == "id");
  if (ok)
    id = t.kind == Simple::Id ? t.name : t.value;
  return ok;
}

std::string css_escape_string(const std::string &text)
{
  std::string out;
  char buf[12];
  for (unsigned char c : text)
  {
    if (c == '\'' || c == '"' || c == '\\')
      out += '\\', out += char(c);
    else if (c < 0x20 || c == 0x7F)
    {
      // The space after the hex digits ends the escape: a line feed before "b" becomes "\a b",
      // where "\ab" would read as one code point.
      snprintf(buf, sizeof(buf), "\\%x ", c);
      out += buf;
    }
    else
      out += char(c);
  }
  return out;
}
} // namespace ui
