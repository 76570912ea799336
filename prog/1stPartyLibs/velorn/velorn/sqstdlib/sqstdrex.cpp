// The pattern is a node array. Node 0 is capture group 0 around the whole
// pattern; a sequence is a chain of nodes linked by `next`, -1 ending it.
// A node's kind is a byte value (a literal) or one of the kinds above 255;
// `left` and `right` hold the kind's operands (see the enum).
//
// The matcher runs in continuation style: rex_run walks a sequence and,
// at its end, runs the continuation, a small record on the native stack
// saying what comes after (close a group, go on after a group, require the
// end of the subject, end one repeat iteration). Repeats never recurse per
// iteration: a repeat keeps the end of every iteration on the iteration
// stack and asks its body for one iteration at a time, so the native depth
// is bounded by the pattern, which the compiler bounds in turn.
#include "sqstdrex.h"

#include <string.h>

namespace
{
enum : SQInteger
{
  REX_REPEAT = 256,  // left: body; right: (min << 16) | max
  REX_OR,            // left: first alternative; right: the other alternatives
  REX_GROUP,         // left: inner sequence; right: capture index
  REX_NOCAPGROUP,    // left: inner sequence
  REX_ANY,           // any byte, newline included
  REX_CLASS,         // left: first member, members chained by next
  REX_NCLASS,        // as REX_CLASS, negated
  REX_SHORTHAND,     // left: the shorthand letter (\d, \w, ...)
  REX_RANGE,         // class member; left: lowest byte, right: highest byte
  REX_EOL,           // end of the subject range
  REX_BOL,           // start of the subject range
  REX_WORDBOUNDARY,  // left: 'b' needs a boundary, 'B' needs none
  REX_BALANCED,      // left: opening byte, right: closing byte
};

// Bounds the native recursion of both the parser and the matcher.
constexpr SQInteger REX_MAX_DEPTH = 200;
// Bounds the size of the node array, hence compile and match memory.
constexpr SQInteger REX_MAX_NODES = 2000;
// Repeat counts live in 16 bits; the top value stands for "unbounded".
constexpr SQInteger REX_UNBOUNDED = 0xFFFF;
constexpr SQInteger REX_MAX_COUNT = 0xFFFE;
constexpr SQInteger REX_MAX_DIGITS = 9;
// Explicit stacks grow by doubling from the initial size up to the limit,
// beyond which the match gives up; stacks larger than the kept size are
// released after each call so one huge subject does not pin memory.
constexpr SQInteger REX_STACK_INITIAL = 64;
constexpr SQInteger REX_STACK_LIMIT = 0x100000;
constexpr SQInteger REX_STACK_KEPT = 4096;
// Step budget: a base plus terms linear and (capped) quadratic in the
// subject length, so ordinary backtracking on long subjects still completes.
constexpr SQInteger REX_BUDGET_BASE = 1000000;
constexpr SQInteger REX_BUDGET_LINEAR = 64;
constexpr SQInteger REX_BUDGET_QUADRATIC = 4;
constexpr SQInteger REX_BUDGET_SQUARE_CAP = 67108864;

struct SQRexNode
{
  SQInteger type, left, right, next;
};

struct SQRexIteration
{
  const SQChar *end;
  SQInteger consumed; // alternative ends of this iteration already rejected
};

enum RexContKind
{
  REX_CONT_CLOSE,   // sets the group's length, then goes on at node
  REX_CONT_AFTER,   // goes on at node
  REX_CONT_WHOLE,   // succeeds only at the end of the subject
  REX_CONT_ITEREND, // ends one repeat iteration, after rejecting `skip` ends
};

struct RexCont
{
  RexContKind kind;
  SQInteger node;
  SQInteger index;
  // Each iteration end carries its own count: a repeat nested in the body
  // of another runs its own iterations while the outer count is pending.
  SQInteger skip;
  RexCont *parent;
};
} // namespace

struct SQRegexp
{
  SQAllocContext ctx;
  const SQChar *eol;
  const SQChar *bol;
  const SQChar *p;
  SQInteger first;
  SQRexNode *nodes;
  SQInteger nallocated;
  SQInteger nsize;
  SQInteger depth;
  SQInteger nsubexpr;
  SQRexMatch *matches;
  SQRexIteration *iters;
  SQInteger iters_cap, iters_used;
  SQRexMatch *saves;
  SQInteger saves_cap, saves_used;
  SQInteger budget;
  SQInteger aborted;
  const SQChar *error;
  // Bytes a match can start with; when the pattern can match without
  // consuming, every position is a candidate.
  bool anystart;
  bool startbyte[256];
  // Literal bytes every match starts with, found by memmem first.
  SQInteger prefixlen;
  SQChar prefix[16];
};

namespace
{
bool rex_isprint(SQInteger c) { return c >= 32 && c <= 126; }
bool rex_isdigit(SQInteger c) { return c >= '0' && c <= '9'; }
bool rex_isalpha(unsigned c) { return (c | 32) - 'a' < 26; }
bool rex_isword(unsigned c) { return rex_isalpha(c) || c - '0' < 10 || c == '_'; }
bool rex_ispunct(unsigned c) { return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126); }
bool rex_isspace(unsigned c) { return (c >= 9 && c <= 13) || c == 32; }
bool rex_isxdigit(unsigned c) { return c - '0' < 10 || (c | 32) - 'a' < 6; }
bool rex_isshorthand(SQInteger c) { return c && strchr("aAcCdDlpPsSuwWxX", int(c)) != nullptr; }

bool rex_shorthandmatch(SQInteger cls, unsigned c)
{
  switch (cls)
  {
    case 'a': return rex_isalpha(c);
    case 'A': return !rex_isalpha(c);
    case 'c': return c < 32 || c == 127;
    case 'C': return !(c < 32 || c == 127);
    case 'd': return c - '0' < 10;
    case 'D': return !(c - '0' < 10);
    case 'l': return c - 'a' < 26;
    case 'p': return rex_ispunct(c);
    case 'P': return !rex_ispunct(c);
    case 's': return rex_isspace(c);
    case 'S': return !rex_isspace(c);
    case 'u': return c - 'A' < 26;
    case 'w': return rex_isword(c);
    case 'W': return !rex_isword(c);
    case 'x': return rex_isxdigit(c);
    case 'X': return !rex_isxdigit(c);
  }
  return false;
}

SQInteger rex_escapedbyte(SQInteger c)
{
  switch (c)
  {
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
  }
  return c;
}

// --- compiler --------------------------------------------------------------

SQInteger rex_fail(SQRegexp *exp, const SQChar *msg)
{
  if (!exp->error)
    exp->error = msg;
  return -1;
}

SQInteger rex_newnode(SQRegexp *exp, SQInteger type)
{
  if (exp->nsize == exp->nallocated)
  {
    SQInteger cap = exp->nallocated * 2;
    void *p = sq_realloc(exp->ctx, exp->nodes, SQUnsignedInteger(exp->nallocated) * sizeof(SQRexNode),
      SQUnsignedInteger(cap) * sizeof(SQRexNode));
    if (!p)
      return rex_fail(exp, "out of memory");
    exp->nodes = static_cast<SQRexNode *>(p);
    exp->nallocated = cap;
  }
  exp->nodes[exp->nsize] = {type, -1, -1, -1};
  return exp->nsize++;
}

unsigned char rex_peek(const SQRegexp *exp) { return (unsigned char)*exp->p; }

// number: digit+ (a value of at most REX_MAX_COUNT)
bool rex_number(SQRegexp *exp, SQInteger *out)
{
  SQInteger value = 0, digits = 0;
  while (rex_isdigit(rex_peek(exp)))
  {
    if (++digits > REX_MAX_DIGITS)
      return rex_fail(exp, "overflow in numeric constant") >= 0;
    value = value * 10 + (*exp->p++ - '0');
  }
  if (value > REX_MAX_COUNT)
    return rex_fail(exp, "quantifier value too large") >= 0;
  *out = value;
  return true;
}

// escape: '\' (digit | shorthand | 'b' | 'B' | 'm' byte byte | byte)
SQInteger rex_escape(SQRegexp *exp)
{
  SQInteger c = rex_peek(exp);
  if (!c)
    return rex_fail(exp, "letter expected for argument of escape sequence");
  exp->p++;
  if (c >= '1' && c <= '9')
    return rex_fail(exp, "backreferences are not supported");
  if (rex_isshorthand(c) || c == 'b' || c == 'B')
  {
    SQInteger n = rex_newnode(exp, rex_isshorthand(c) ? REX_SHORTHAND : REX_WORDBOUNDARY);
    if (n >= 0)
      exp->nodes[n].left = c;
    return n;
  }
  if (c == 'm')
  {
    SQInteger open = rex_peek(exp), close = open ? (unsigned char)exp->p[1] : 0;
    if (!open || !close)
      return rex_fail(exp, "balanced chars expected");
    if (open == close)
      return rex_fail(exp, "open/close char can't be the same");
    exp->p += 2;
    SQInteger n = rex_newnode(exp, REX_BALANCED);
    if (n >= 0)
    {
      exp->nodes[n].left = open;
      exp->nodes[n].right = close;
    }
    return n;
  }
  return rex_newnode(exp, rex_escapedbyte(c));
}

// class_member: '\' (shorthand | byte) | printable
SQInteger rex_classmember(SQRegexp *exp)
{
  SQInteger c = rex_peek(exp);
  if (c == '\\')
  {
    exp->p++;
    c = rex_peek(exp);
    if (!c)
      return rex_fail(exp, "letter expected for argument of escape sequence");
    exp->p++;
    if (rex_isshorthand(c))
    {
      SQInteger n = rex_newnode(exp, REX_SHORTHAND);
      if (n >= 0)
        exp->nodes[n].left = c;
      return n;
    }
    return rex_newnode(exp, rex_escapedbyte(c));
  }
  if (!rex_isprint(c))
    return rex_fail(exp, "letter expected");
  exp->p++;
  return rex_newnode(exp, c);
}

// range_end: '\' byte | printable
SQInteger rex_rangeend(SQRegexp *exp)
{
  SQInteger c = rex_peek(exp);
  if (c == '\\')
  {
    exp->p++;
    c = rex_peek(exp);
    if (!c)
      return rex_fail(exp, "letter expected");
    exp->p++;
    return rex_escapedbyte(c);
  }
  if (!rex_isprint(c))
    return rex_fail(exp, "letter expected");
  exp->p++;
  return c;
}

// class: '[' '^'? (class_member ('-' range_end)?)+ ']'   ('[' already read)
SQInteger rex_class(SQRegexp *exp)
{
  SQInteger ret = -1;
  if (rex_peek(exp) == '^')
  {
    exp->p++;
    ret = rex_newnode(exp, REX_NCLASS);
  }
  else
    ret = rex_newnode(exp, REX_CLASS);
  if (ret < 0)
    return -1;
  if (rex_peek(exp) == ']')
    return rex_fail(exp, "empty class");
  SQInteger last = -1;
  while (rex_peek(exp) != ']')
  {
    if (!rex_peek(exp))
      return rex_fail(exp, "unterminated character class");
    SQInteger member = rex_classmember(exp);
    if (member < 0)
      return -1;
    if (rex_peek(exp) == '-')
    {
      exp->p++;
      if (rex_peek(exp) == ']')
        return rex_fail(exp, "unfinished range");
      if (exp->nodes[member].type == REX_SHORTHAND)
        return rex_fail(exp, "cannot use character classes in ranges");
      SQInteger lo = exp->nodes[member].type, hi = rex_rangeend(exp);
      if (hi < 0)
        return -1;
      if (hi < lo)
        return rex_fail(exp, "invalid range");
      exp->nodes[member] = {REX_RANGE, lo, hi, -1};
    }
    if (last < 0)
      exp->nodes[ret].left = member;
    else
      exp->nodes[last].next = member;
    last = member;
  }
  exp->p++;
  return ret;
}

SQInteger rex_list(SQRegexp *exp);

// atom: '(' ('?:')? list ')' | '[' class | '$' | '.' | '\' escape | printable
SQInteger rex_atom(SQRegexp *exp)
{
  SQInteger c = rex_peek(exp);
  switch (c)
  {
    case '(':
    {
      exp->p++;
      SQInteger ret = -1;
      if (rex_peek(exp) == '?')
      {
        exp->p++;
        if (rex_peek(exp) != ':')
          return rex_fail(exp, "expected paren");
        exp->p++;
        ret = rex_newnode(exp, REX_NOCAPGROUP);
      }
      else if ((ret = rex_newnode(exp, REX_GROUP)) >= 0)
        exp->nodes[ret].right = exp->nsubexpr++;
      if (ret < 0)
        return -1;
      SQInteger inner = rex_list(exp);
      if (inner < 0)
        return -1;
      exp->nodes[ret].left = inner;
      if (rex_peek(exp) != ')')
        return rex_fail(exp, "expected paren");
      exp->p++;
      return ret;
    }
    case '[': exp->p++; return rex_class(exp);
    case '$': exp->p++; return rex_newnode(exp, REX_EOL);
    case '.': exp->p++; return rex_newnode(exp, REX_ANY);
    case '\\': exp->p++; return rex_escape(exp);
  }
  if (!rex_isprint(c))
    return rex_fail(exp, "letter expected");
  exp->p++;
  return rex_newnode(exp, c);
}

// quantifier: '*' | '+' | '?' | '{' number (',' number?)? '}'
// Returns false on a compile error; *min < 0 when there is no quantifier.
bool rex_quantifier(SQRegexp *exp, SQInteger *min, SQInteger *max)
{
  *min = -1;
  switch (rex_peek(exp))
  {
    case '*': *min = 0, *max = REX_UNBOUNDED; break;
    case '+': *min = 1, *max = REX_UNBOUNDED; break;
    case '?': *min = 0, *max = 1; break;
    case '{':
      exp->p++;
      if (!rex_isdigit(rex_peek(exp)))
        return rex_fail(exp, "number expected") >= 0;
      if (!rex_number(exp, min))
        return false;
      if (rex_peek(exp) == ',')
      {
        exp->p++;
        *max = REX_UNBOUNDED;
        if (rex_isdigit(rex_peek(exp)) && !rex_number(exp, max))
          return false;
        if (rex_peek(exp) != '}')
          return rex_fail(exp, "expected paren") >= 0;
      }
      else if (rex_peek(exp) == '}')
        *max = *min;
      else
        return rex_fail(exp, ", or } expected") >= 0;
      if (*max < *min)
        return rex_fail(exp, "invalid quantifier range: min > max") >= 0;
      break;
    default: return true;
  }
  exp->p++;
  if (rex_peek(exp) == '?')
    return rex_fail(exp, "lazy quantifiers are not supported") >= 0;
  return true;
}

// element: atom quantifier? element?
// The nesting depth counts every element still being parsed, so it bounds
// both group nesting and sequence length, and with them the recursion here
// and in the matcher.
SQInteger rex_element(SQRegexp *exp)
{
  if (exp->nsize > REX_MAX_NODES)
    return rex_fail(exp, "pattern too complex");
  if (++exp->depth > REX_MAX_DEPTH)
    return rex_fail(exp, "pattern exceeds maximum allowed nesting depth");
  SQInteger ret = rex_atom(exp);
  if (ret < 0)
    return -1;
  SQInteger min = 0, max = 0;
  if (!rex_quantifier(exp, &min, &max))
    return -1;
  if (min >= 0)
  {
    SQInteger rep = rex_newnode(exp, REX_REPEAT);
    if (rep < 0)
      return -1;
    exp->nodes[rep].left = ret;
    exp->nodes[rep].right = (min << 16) | max;
    ret = rep;
  }
  SQInteger c = rex_peek(exp);
  if (c && c != '|' && c != ')' && c != '*' && c != '+')
  {
    SQInteger next = rex_element(exp);
    if (next < 0)
      return -1;
    exp->nodes[ret].next = next;
  }
  exp->depth--;
  return ret;
}

// list: '^'? element ('|' list)?
SQInteger rex_list(SQRegexp *exp)
{
  SQInteger ret = -1;
  if (rex_peek(exp) == '^')
  {
    exp->p++;
    if ((ret = rex_newnode(exp, REX_BOL)) < 0)
      return -1;
  }
  SQInteger e = rex_element(exp);
  if (e < 0)
    return -1;
  if (ret >= 0)
    exp->nodes[ret].next = e;
  else
    ret = e;
  if (rex_peek(exp) == '|')
  {
    exp->p++;
    SQInteger alt = rex_newnode(exp, REX_OR);
    if (alt < 0)
      return -1;
    exp->nodes[alt].left = ret;
    SQInteger rest = rex_list(exp);
    if (rest < 0)
      return -1;
    exp->nodes[alt].right = rest;
    ret = alt;
  }
  return ret;
}

// --- start bytes -------------------------------------------------------------

bool rex_seqstart(SQRegexp *exp, SQInteger n);

void rex_addstart(SQRegexp *exp, const SQRexNode &node)
{
  for (unsigned c = 0; c < 256; c++)
  {
    bool hit = false;
    if (node.type < 256)
      hit = SQInteger(c) == node.type;
    else if (node.type == REX_ANY)
      hit = true;
    else if (node.type == REX_SHORTHAND)
      hit = rex_shorthandmatch(node.left, c);
    else
    {
      for (SQInteger m = node.left; m != -1 && !hit; m = exp->nodes[m].next)
      {
        const SQRexNode &mn = exp->nodes[m];
        hit = mn.type == REX_RANGE       ? SQInteger(c) >= mn.left && SQInteger(c) <= mn.right
              : mn.type == REX_SHORTHAND ? rex_shorthandmatch(mn.left, c)
                                         : SQInteger(c) == mn.type;
      }
      if (node.type == REX_NCLASS)
        hit = !hit;
    }
    exp->startbyte[c] |= hit;
  }
}

// Adds the bytes a match of the node can start with; true when the node can
// match without consuming a byte (zero-width kinds count as such).
bool rex_nodestart(SQRegexp *exp, SQInteger n)
{
  const SQRexNode node = exp->nodes[n];
  switch (node.type)
  {
    case REX_EOL:
    case REX_BOL:
    case REX_WORDBOUNDARY: return true;
    case REX_BALANCED: exp->startbyte[node.left] = true; return false;
    case REX_GROUP:
    case REX_NOCAPGROUP: return rex_seqstart(exp, node.left);
    case REX_REPEAT: return rex_seqstart(exp, node.left) || (node.right >> 16) == 0;
    case REX_OR:
    {
      bool empty = false;
      for (; exp->nodes[n].type == REX_OR; n = exp->nodes[n].right)
        empty |= rex_seqstart(exp, exp->nodes[n].left);
      return rex_seqstart(exp, n) || empty;
    }
  }
  rex_addstart(exp, node);
  return false;
}

bool rex_seqstart(SQRegexp *exp, SQInteger n)
{
  for (; n != -1; n = exp->nodes[n].next)
    if (!rex_nodestart(exp, n))
      return false;
  return true;
}

// The literal bytes that open the pattern's only alternative.
void rex_findprefix(SQRegexp *exp)
{
  for (SQInteger n = exp->nodes[exp->first].left;
       n != -1 && exp->nodes[n].type < 256 && exp->prefixlen < SQInteger(sizeof(exp->prefix));
       n = exp->nodes[n].next)
    exp->prefix[exp->prefixlen++] = SQChar(exp->nodes[n].type);
}

// --- matcher -----------------------------------------------------------------

bool rex_grow(SQRegexp *exp, void **stack, SQInteger *cap, SQUnsignedInteger elem)
{
  SQInteger newcap = *cap ? *cap * 2 : REX_STACK_INITIAL;
  void *p = nullptr;
  if (newcap <= REX_STACK_LIMIT)
    p = *stack ? sq_realloc(exp->ctx, *stack, SQUnsignedInteger(*cap) * elem, SQUnsignedInteger(newcap) * elem)
               : sq_malloc(exp->ctx, SQUnsignedInteger(newcap) * elem);
  if (!p)
  {
    exp->aborted = 1;
    return false;
  }
  *stack = p;
  *cap = newcap;
  return true;
}

bool rex_pushiter(SQRegexp *exp, const SQChar *end)
{
  if (exp->iters_used == exp->iters_cap &&
      !rex_grow(exp, reinterpret_cast<void **>(&exp->iters), &exp->iters_cap, sizeof(SQRexIteration)))
    return false;
  exp->iters[exp->iters_used++] = {end, 0};
  return true;
}

bool rex_pushsave(SQRegexp *exp, const SQRexMatch &m)
{
  if (exp->saves_used == exp->saves_cap &&
      !rex_grow(exp, reinterpret_cast<void **>(&exp->saves), &exp->saves_cap, sizeof(SQRexMatch)))
    return false;
  exp->saves[exp->saves_used++] = m;
  return true;
}

void rex_releasestack(SQRegexp *exp, void **stack, SQInteger *cap, SQUnsignedInteger elem)
{
  if (*cap <= REX_STACK_KEPT)
    return;
  sq_free(exp->ctx, *stack, SQUnsignedInteger(*cap) * elem);
  *stack = nullptr;
  *cap = 0;
}

bool rex_spend(SQRegexp *exp, SQInteger steps)
{
  exp->budget -= steps;
  if (exp->budget < 0)
    exp->aborted = 1;
  return !exp->aborted;
}

bool rex_classmatch(const SQRegexp *exp, SQInteger m, unsigned c)
{
  for (; m != -1; m = exp->nodes[m].next)
  {
    const SQRexNode &node = exp->nodes[m];
    if (node.type == REX_RANGE ? SQInteger(c) >= node.left && SQInteger(c) <= node.right
        : node.type == REX_SHORTHAND ? rex_shorthandmatch(node.left, c)
                                     : SQInteger(c) == node.type)
      return true;
  }
  return false;
}

bool rex_issinglebyte(SQInteger type)
{
  return type < 256 || type == REX_ANY || type == REX_CLASS || type == REX_NCLASS || type == REX_SHORTHAND;
}

// Matches one single-byte node against the byte at str (str < eol).
bool rex_bytematch(const SQRegexp *exp, const SQRexNode &node, unsigned c)
{
  switch (node.type)
  {
    case REX_ANY: return true;
    case REX_CLASS: return rex_classmatch(exp, node.left, c);
    case REX_NCLASS: return !rex_classmatch(exp, node.left, c);
    case REX_SHORTHAND: return rex_shorthandmatch(node.left, c);
  }
  return SQInteger(c) == node.type;
}

// Matches a node that is neither a group, an alternation nor a repeat in
// place; returns the position after it or null.
const SQChar *rex_step(SQRegexp *exp, const SQRexNode &node, const SQChar *str)
{
  switch (node.type)
  {
    case REX_EOL: return str == exp->eol ? str : nullptr;
    case REX_BOL: return str == exp->bol ? str : nullptr;
    case REX_WORDBOUNDARY:
    {
      bool before = str > exp->bol && rex_isword((unsigned char)str[-1]);
      bool at = str < exp->eol && rex_isword((unsigned char)*str);
      return (before != at) == (node.left == 'b') ? str : nullptr;
    }
    case REX_BALANCED:
    {
      if (str == exp->eol || (unsigned char)*str != node.left)
        return nullptr;
      SQInteger depth = 1;
      for (const SQChar *p = str + 1; p < exp->eol; p++)
      {
        unsigned c = (unsigned char)*p;
        if (c == node.right && --depth == 0)
          return rex_spend(exp, p - str) ? p + 1 : nullptr;
        if (c == node.left)
          depth++;
      }
      rex_spend(exp, exp->eol - str);
      return nullptr;
    }
  }
  if (str == exp->eol || !rex_bytematch(exp, node, (unsigned char)*str))
    return nullptr;
  return str + 1;
}

const SQChar *rex_run(SQRegexp *exp, SQInteger n, const SQChar *str, RexCont *k);

const SQChar *rex_continue(SQRegexp *exp, const SQChar *str, RexCont *k)
{
  if (!k)
    return str;
  switch (k->kind)
  {
    case REX_CONT_CLOSE:
    {
      SQRexMatch &m = exp->matches[k->index];
      SQInteger old = m.len;
      m.len = str - m.begin;
      const SQChar *r = rex_run(exp, k->node, str, k->parent);
      if (!r)
        exp->matches[k->index].len = old;
      return r;
    }
    case REX_CONT_AFTER: return rex_run(exp, k->node, str, k->parent);
    case REX_CONT_WHOLE: return str == exp->eol ? str : nullptr;
    case REX_CONT_ITEREND:
      if (k->skip > 0)
      {
        k->skip--;
        return nullptr;
      }
      return str;
  }
  return nullptr;
}

SQInteger rex_unwrap(const SQRegexp *exp, SQInteger n)
{
  while (exp->nodes[n].type == REX_NOCAPGROUP && exp->nodes[n].next == -1)
    n = exp->nodes[n].left;
  return n;
}

// A repeat of one single-byte element, optionally inside one capture group:
// counts the run of matching bytes and gives them back one at a time, with
// no stack. Returns false when the body is not of that shape.
bool rex_fastrepeat(SQRegexp *exp, const SQRexNode &rep, SQInteger min, SQInteger max, const SQChar *str,
  RexCont *k, const SQChar **result)
{
  SQInteger body = rex_unwrap(exp, rep.left), group = -1;
  if (exp->nodes[body].type == REX_GROUP && exp->nodes[body].next == -1)
  {
    SQInteger inner = rex_unwrap(exp, exp->nodes[body].left);
    if (exp->nodes[inner].next == -1)
    {
      group = exp->nodes[body].right;
      body = inner;
    }
  }
  const SQRexNode node = exp->nodes[body];
  if (node.next != -1 || !rex_issinglebyte(node.type))
    return false;
  SQInteger count = 0;
  SQInteger limit = exp->eol - str < max ? exp->eol - str : max;
  while (count < limit && rex_bytematch(exp, node, (unsigned char)str[count]))
    count++;
  *result = nullptr;
  if (!rex_spend(exp, count))
    return true;
  SQRexMatch saved = group >= 0 ? exp->matches[group] : SQRexMatch{};
  for (SQInteger i = count; i >= min && !exp->aborted; i--)
  {
    if (group >= 0)
      exp->matches[group] = i ? SQRexMatch{str + i - 1, 1} : SQRexMatch{nullptr, 0};
    if ((*result = rex_run(exp, rep.next, str + i, k)) != nullptr)
      return true;
  }
  if (group >= 0)
    exp->matches[group] = saved;
  return true;
}

const SQChar *rex_iterate(SQRegexp *exp, SQInteger body, const SQChar *str, SQInteger skip)
{
  RexCont end = {REX_CONT_ITEREND, -1, 0, skip, nullptr};
  return rex_run(exp, body, str, &end);
}

bool rex_fillempty(SQRegexp *exp, const SQChar *end, SQInteger min, SQInteger *count)
{
  while (*count < min && rex_pushiter(exp, end))
    (*count)++;
  return !exp->aborted;
}

// The general repeat: iterations one at a time on the iteration stack, the
// last iteration re-asked for its next possible end when the rest fails.
const SQChar *rex_repeat(SQRegexp *exp, SQInteger n, const SQChar *str, RexCont *k)
{
  const SQRexNode rep = exp->nodes[n];
  SQInteger min = rep.right >> 16, max = rep.right & 0xFFFF;
  if (max == REX_UNBOUNDED)
    max = (exp->eol - str) + 1;
  const SQChar *result = nullptr;
  if (rex_fastrepeat(exp, rep, min, max, str, k, &result))
    return result;

  // The body's nodes lie between it and the repeat node, and its groups
  // have consecutive indexes.
  SQInteger body = rep.left, lo = exp->nsubexpr, hi = -1;
  for (SQInteger i = body; i < n; i++)
    if (exp->nodes[i].type == REX_GROUP)
    {
      lo = exp->nodes[i].right < lo ? exp->nodes[i].right : lo;
      hi = exp->nodes[i].right > hi ? exp->nodes[i].right : hi;
    }
  SQInteger savebase = exp->saves_used, base = exp->iters_used;
  for (SQInteger i = lo; i <= hi; i++)
    if (!rex_pushsave(exp, exp->matches[i]))
    {
      exp->saves_used = savebase;
      return nullptr;
    }

  bool forward = true; // else straight on to trying the rest
  SQInteger count = 0;
  const SQChar *pos = str;
  bool backtracked = false;
  for (;;)
  {
    if (forward)
    {
      while (count < max)
      {
        const SQChar *e = rex_iterate(exp, body, pos, 0);
        if (!e || !rex_pushiter(exp, e))
          break;
        count++;
        if (e == pos)
        {
          rex_fillempty(exp, e, min, &count);
          break;
        }
        pos = e;
      }
      if (exp->aborted)
        break;
    }
    if (count >= min)
    {
      result = rex_run(exp, rep.next, pos, k);
      if (result || exp->aborted)
        break;
    }
    if (count == 0)
      break;
    SQInteger top = base + count - 1;
    const SQChar *start = count > 1 ? exp->iters[top - 1].end : str;
    const SQChar *e = rex_iterate(exp, body, start, exp->iters[top].consumed + 1);
    backtracked = true;
    if (exp->aborted)
      break;
    if (e)
    {
      exp->iters[top].end = e;
      exp->iters[top].consumed++;
      pos = e;
      forward = e != start;
      if (!forward && !rex_fillempty(exp, e, min, &count))
        break;
    }
    else
    {
      exp->iters_used--;
      count--;
      pos = start;
      forward = false;
    }
  }
  if (exp->aborted)
    result = nullptr;

  if (hi >= lo && (!result || backtracked))
  {
    memcpy(exp->matches + lo, exp->saves + savebase, SQUnsignedInteger(hi - lo + 1) * sizeof(SQRexMatch));
    // Popped iterations left their captures behind: replaying the chosen
    // path rebuilds them as that path sets them.
    for (SQInteger i = 0; result && i < count; i++)
    {
      const SQRexIteration it = exp->iters[base + i];
      rex_iterate(exp, body, i ? exp->iters[base + i - 1].end : str, it.consumed);
    }
    if (exp->aborted)
      result = nullptr;
  }
  exp->iters_used = base;
  exp->saves_used = savebase;
  return result;
}

const SQChar *rex_run(SQRegexp *exp, SQInteger n, const SQChar *str, RexCont *k)
{
  if (exp->aborted || !rex_spend(exp, 1))
    return nullptr;
  while (n != -1)
  {
    const SQRexNode &node = exp->nodes[n];
    switch (node.type)
    {
      case REX_OR:
      {
        RexCont after = {REX_CONT_AFTER, node.next, 0, 0, k};
        RexCont *cont = node.next == -1 ? k : &after;
        for (; exp->nodes[n].type == REX_OR; n = exp->nodes[n].right)
        {
          const SQChar *r = rex_run(exp, exp->nodes[n].left, str, cont);
          if (r || exp->aborted)
            return r;
        }
        return rex_run(exp, n, str, cont);
      }
      case REX_GROUP:
      {
        SQRexMatch saved = exp->matches[node.right];
        exp->matches[node.right].begin = str;
        RexCont close = {REX_CONT_CLOSE, node.next, node.right, 0, k};
        const SQChar *r = rex_run(exp, node.left, str, &close);
        if (!r)
          exp->matches[node.right] = saved;
        return r;
      }
      case REX_NOCAPGROUP:
      {
        RexCont after = {REX_CONT_AFTER, node.next, 0, 0, k};
        return rex_run(exp, node.left, str, node.next == -1 ? k : &after);
      }
      case REX_REPEAT: return rex_repeat(exp, n, str, k);
    }
    if (!(str = rex_step(exp, node, str)))
      return nullptr;
    n = node.next;
  }
  return rex_continue(exp, str, k);
}

void rex_reset(SQRegexp *exp, const SQChar *from, const SQChar *to)
{
  exp->bol = from;
  exp->eol = to;
  SQInteger len = to - from;
  SQInteger square = len > 8192 ? REX_BUDGET_SQUARE_CAP : len * len;
  if (square > REX_BUDGET_SQUARE_CAP)
    square = REX_BUDGET_SQUARE_CAP;
  exp->budget = REX_BUDGET_BASE + REX_BUDGET_LINEAR * len + REX_BUDGET_QUADRATIC * square;
  memset(exp->matches, 0, SQUnsignedInteger(exp->nsubexpr) * sizeof(SQRexMatch));
  exp->iters_used = 0;
  exp->saves_used = 0;
  exp->aborted = 0;
}

void rex_release(SQRegexp *exp)
{
  rex_releasestack(exp, reinterpret_cast<void **>(&exp->iters), &exp->iters_cap, sizeof(SQRexIteration));
  rex_releasestack(exp, reinterpret_cast<void **>(&exp->saves), &exp->saves_cap, sizeof(SQRexMatch));
}
} // namespace

SQRegexp *sqstd_rex_compile(SQAllocContext ctx, const SQChar *pattern, const SQChar **error)
{
  SQRegexp *exp = static_cast<SQRegexp *>(sq_malloc(ctx, sizeof(SQRegexp)));
  if (!exp)
  {
    *error = "out of memory";
    return nullptr;
  }
  memset(static_cast<void *>(exp), 0, sizeof(SQRegexp));
  exp->ctx = ctx;
  exp->p = pattern;
  SQInteger len = SQInteger(strlen(pattern));
  exp->nallocated = len > 4 ? len : 4;
  exp->nodes = static_cast<SQRexNode *>(sq_malloc(ctx, SQUnsignedInteger(exp->nallocated) * sizeof(SQRexNode)));
  if (!exp->nodes)
    exp->nallocated = 0, rex_fail(exp, "out of memory");
  else if ((exp->first = rex_newnode(exp, REX_GROUP)) >= 0)
  {
    exp->nodes[exp->first].right = exp->nsubexpr++;
    SQInteger inner = rex_list(exp);
    if (inner >= 0)
    {
      exp->nodes[exp->first].left = inner;
      if (*exp->p)
        rex_fail(exp, "unexpected character");
    }
  }
  if (!exp->error)
  {
    exp->matches = static_cast<SQRexMatch *>(sq_malloc(ctx, SQUnsignedInteger(exp->nsubexpr) * sizeof(SQRexMatch)));
    if (!exp->matches)
      rex_fail(exp, "out of memory");
    else
      memset(exp->matches, 0, SQUnsignedInteger(exp->nsubexpr) * sizeof(SQRexMatch));
  }
  if (!exp->error && (!rex_grow(exp, reinterpret_cast<void **>(&exp->iters), &exp->iters_cap, sizeof(SQRexIteration)) ||
                       !rex_grow(exp, reinterpret_cast<void **>(&exp->saves), &exp->saves_cap, sizeof(SQRexMatch))))
    rex_fail(exp, "out of memory");
  if (exp->error)
  {
    *error = exp->error;
    sqstd_rex_free(exp);
    return nullptr;
  }
  exp->anystart = rex_seqstart(exp, exp->first);
  rex_findprefix(exp);
  exp->p = nullptr;
  return exp;
}

void sqstd_rex_free(SQRegexp *exp)
{
  if (!exp)
    return;
  SQAllocContext ctx = exp->ctx;
  if (exp->nodes)
    sq_free(ctx, exp->nodes, SQUnsignedInteger(exp->nallocated) * sizeof(SQRexNode));
  if (exp->matches)
    sq_free(ctx, exp->matches, SQUnsignedInteger(exp->nsubexpr) * sizeof(SQRexMatch));
  if (exp->iters)
    sq_free(ctx, exp->iters, SQUnsignedInteger(exp->iters_cap) * sizeof(SQRexIteration));
  if (exp->saves)
    sq_free(ctx, exp->saves, SQUnsignedInteger(exp->saves_cap) * sizeof(SQRexMatch));
  sq_free(ctx, exp, sizeof(SQRegexp));
}

SQBool sqstd_rex_match(SQRegexp *exp, const SQChar *text)
{
  rex_reset(exp, text, text + strlen(text));
  RexCont whole = {REX_CONT_WHOLE, -1, 0, 0, nullptr};
  const SQChar *e = rex_run(exp, exp->first, text, &whole);
  rex_release(exp);
  return e ? SQTrue : SQFalse;
}

SQBool sqstd_rex_search(SQRegexp *exp, const SQChar *from, const SQChar *to, const SQChar **begin,
  const SQChar **end)
{
  rex_reset(exp, from, to);
  const SQChar *e = nullptr, *s = from;
  for (; s <= to && !exp->aborted; s++)
  {
    if (exp->prefixlen)
    {
      s = static_cast<const SQChar *>(memmem(s, SQUnsignedInteger(to - s), exp->prefix, SQUnsignedInteger(exp->prefixlen)));
      if (!s)
        break;
    }
    else if (!exp->anystart)
    {
      while (s < to && !exp->startbyte[(unsigned char)*s])
        s++;
      if (s == to)
        break;
    }
    if ((e = rex_run(exp, exp->first, s, nullptr)) != nullptr)
      break;
  }
  rex_release(exp);
  if (!e)
    return SQFalse;
  if (begin)
    *begin = s;
  if (end)
    *end = e;
  return SQTrue;
}

SQInteger sqstd_rex_getsubexpcount(const SQRegexp *exp) { return exp->nsubexpr; }

SQBool sqstd_rex_getsubexp(const SQRegexp *exp, SQInteger n, SQRexMatch *subexp)
{
  if (n < 0 || n >= exp->nsubexpr)
    return SQFalse;
  *subexp = exp->matches[n];
  return SQTrue;
}

SQBool sqstd_rex_aborted(const SQRegexp *exp) { return exp->aborted ? SQTrue : SQFalse; }
