/*
 * Converts native function declarations between text and SqFunctionType records. Parsing runs left
 * to right with one pointer that the helpers advance: modifiers, an optional object type, the
 * name, the arguments, then an optional return type. The first failure stores a position and
 * message through the caller's references, and false travels back up through the steps. Printing
 * writes the parts in the same order into a fixed buffer and leaves out types that equal the
 * parser's defaults, so that parsing fills them in again. Both directions rely on the type name
 * table.
 */
#include "sqtypeparser.h"
#include "sqtypenames.h"

#include <stdio.h>
#include <string.h>
#include <string>

using SQCompilation::kNumTypeNames;
using SQCompilation::typeNameTable;

namespace
{
// Deeper brackets in a default value are refused rather than tracked.
constexpr int kMaxDefaultValueNesting = 39;
// SqBoundedWriter keeps one byte for the terminator, so a printed declaration is cut at 2047
// characters.
constexpr int kDeclBufferSize = 2048;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isIdStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdChar(char c) { return isIdStart(c) || (c >= '0' && c <= '9'); }

const char *SkipBlanks(const char *p)
{
  while (isBlank(*p))
    p++;
  return p;
}

class DeclParser
{
public:
  DeclParser(SQSharedState *ss, const char *text, SQInteger &errorPos, SQObjectPtr &errorString) :
    _shared(ss), _text(text), _errorPos(errorPos), _errorString(errorString)
  {}

  // Returns false so that callers can report and leave in one statement. The position counts from
  // 1: an error at the first character is 1, not 0.
  bool fail(const char *at, const char *msg)
  {
    _errorPos = SQInteger(at - _text) + 1;
    _errorString = SQObjectPtr::FromString(_shared, msg, -1);
    return false;
  }

  // On failure p has not moved and no error is set; the caller adds the message that suits its
  // place.
  bool ParseIdentifier(const char *&p, std::string &out)
  {
    if (!isIdStart(*p))
      return false;
    const char *s = p;
    while (isIdChar(*p))
      p++;
    out.assign(s, p);
    return true;
  }

  bool lookupName(const char *at, const std::string &name, SQUnsignedInteger32 &mask)
  {
    uint32_t m = 0;
    const char *suggestion = nullptr;
    if (SQCompilation::lookupTypeName(name.c_str(), &m, &suggestion))
    {
      mask |= m;
      return true;
    }
    char buf[256];
    if (suggestion)
      snprintf(buf, sizeof(buf), "Invalid type name '%s', did you mean '%s'?", name.c_str(), suggestion);
    else
      snprintf(buf, sizeof(buf), "Invalid type name '%s'", name.c_str());
    return fail(at, buf);
  }

  // type_list: ['('] name {'|' name} [')']
  bool ParseTypeList(const char *&p, SQUnsignedInteger32 &mask)
  {
    mask = 0;
    // Callers skip blanks first, as the bracket is looked for at p itself. A list without an
    // opening bracket ends at the first non-blank after a name that is not a bar, and leaves a ')'
    // to the caller, such as the one closing the arguments.
    bool paren = *p == '(';
    if (paren)
      p++;
    for (;;)
    {
      p = SkipBlanks(p);
      std::string name;
      if (!ParseIdentifier(p, name))
        return fail(p, "Expected type name");
      if (!lookupName(p, name, mask))
        return false;
      p = SkipBlanks(p);
      if (*p != '|')
        break;
      p++;
    }
    if (paren)
    {
      if (*p != ')')
        return fail(p, "Expected ')' after type list");
      p++;
    }
    return true;
  }

  // The text up to the first ',', ')' or ']' outside brackets and strings.
  bool ParseDefaultValue(const char *&p, SQObjectPtr &out)
  {
    // The value is not evaluated; its source text is copied from start to p, so any blanks passed
    // before the closing character belong to it.
    const char *start = p;
    char stack[kMaxDefaultValueNesting];
    int depth = 0;
    for (;;)
    {
      char c = *p;
      if (!c)
        return fail(p, depth ? "Unfinished default value, unmatched brackets" : "Unterminated function type string");
      if (c == '"' || c == '\'')
      {
        p++;
        while (*p != c)
        {
          if (!*p)
            return fail(p, "Unterminated function type string");
          // The character after a backslash is stepped over, so an escaped quote does not end the
          // string. The closing quote itself is passed by the shared p++ at the end of the outer
          // loop.
          if (*p == '\\')
          {
            if (!p[1])
              return fail(p, "Unterminated string in default value");
            p++;
          }
          p++;
        }
      }
      else if (c == '(' || c == '[' || c == '{')
      {
        // The 39 places of stack are all in use here, so the 40th open bracket is refused instead
        // of being written past the end.
        if (depth == kMaxDefaultValueNesting)
          return fail(p, "Default value too complex. Too many nested structures");
        stack[depth++] = c;
      }
      else if (c == ')' || c == ']')
      {
        // With no bracket open, the character belongs to the argument list and ends the value. In
        // [1, 2] the comma and the ']' are met at depth 1 and stay part of it.
        if (depth == 0)
          break;
        if (stack[depth - 1] != (c == ')' ? '(' : '['))
          return fail(p, c == ')' ? "Unmatched ')' in default value" : "Unmatched ']' in default value");
        depth--;
      }
      else if (c == '}')
      {
        if (depth == 0 || stack[depth - 1] != '{')
          return fail(p, "Unmatched '}' in default value");
        depth--;
      }
      else if (c == ',' && depth == 0)
        break;
      p++;
      p = SkipBlanks(p);
    }
    if (p == start)
      return fail(p, "Expected default value after '='");
    out = SQObjectPtr::FromString(_shared, start, SQInteger(p - start));
    return true;
  }

  bool parse(SqFunctionType &r)
  {
    const char *p = _text;
    for (;;)
    {
      // Modifiers may come in any order. Each comparison includes the space, so a name such as
      // purely is not taken for one.
      if (strncmp(p, "pure ", 5) == 0)
        r.pure = true, p = SkipBlanks(p + 5);
      else if (strncmp(p, "nodiscard ", 10) == 0)
        r.nodiscard = true, p = SkipBlanks(p + 10);
      else if (strncmp(p, "fastcall ", 9) == 0)
        r.fastcall = true, p = SkipBlanks(p + 9);
      else
        break;
    }
    p = SkipBlanks(p);
    std::string name;
    // A bracket here can only start an object type list. Without it the first identifier may be a
    // type or the function's name, and a '.' right after it decides: in string.len() string
    // becomes mask 0x10 and len the name.
    if (*p == '(')
    {
      SQUnsignedInteger32 m;
      if (!ParseTypeList(p, m))
        return false;
      r.objectTypeMask = m;
      p = SkipBlanks(p);
      if (*p != '.')
        return fail(p, "Expected '.' after object type");
      p = SkipBlanks(p + 1);
      if (!ParseIdentifier(p, name))
        return fail(p, "Expected function name after '.'");
    }
    else
    {
      if (!ParseIdentifier(p, name))
        return fail(p, "Expected function name");
      if (*p == '.')
      {
        SQUnsignedInteger32 m = 0;
        if (!lookupName(p, name, m))
          return false;
        r.objectTypeMask = m;
        p = SkipBlanks(p + 1);
        if (!ParseIdentifier(p, name))
          return fail(p, "Expected function name after '.'");
      }
    }
    r.functionName = SQObjectPtr::FromString(_shared, name.c_str(), SQInteger(name.size()));
    p = SkipBlanks(p);
    if (*p != '(')
      return fail(p, "Expected '(' after function name");
    p++;
    if (!parseArguments(p, r))
      return false;
    p = SkipBlanks(p);
    if (*p == ':')
    {
      p = SkipBlanks(p + 1);
      SQUnsignedInteger32 m;
      if (!ParseTypeList(p, m))
        return false;
      r.returnTypeMask = m;
    }
    p = SkipBlanks(p);
    // The whole text has to be used up; a valid declaration followed by anything but blanks is
    // refused.
    if (*p)
      return fail(p, "Unexpected characters after function type string");
    return true;
  }

  // arguments: {'[' | ']' | ',' | '...' [':' types] | IDENT [':' types] ['=' value] [',']} ')'
  bool parseArguments(const char *&p, SqFunctionType &r)
  {
    bool inOptional = false, optionalClosed = false, argSinceComma = false, hadDefault = false, ellipsis = false;
    for (;;)
    {
      p = SkipBlanks(p);
      char c = *p;
      if (!c)
        return fail(p, "Unterminated argument list");
      if (c == ')')
      {
        if (inOptional)
          return fail(p, "Unmatched '['");
        p++;
        return true;
      }
      if (c == '[')
      {
        if (inOptional)
          return fail(p, "Nested optional blocks are not allowed");
        if (optionalClosed)
          return fail(p, "Optional block must be the last argument");
        inOptional = true;
        p++;
        continue;
      }
      if (c == ']')
      {
        if (!inOptional)
          return fail(p, "Unmatched ']'");
        inOptional = false;
        optionalClosed = true;
        p++;
        continue;
      }
      if (c == ',')
      {
        if (!argSinceComma)
          return fail(p, "Argument expected before ','");
        argSinceComma = false;
        p++;
        continue;
      }
      if (strncmp(p, "...", 3) == 0)
      {
        if (ellipsis)
          return fail(p, "Multiple ellipsis arguments");
        ellipsis = true;
        p = SkipBlanks(p + 3);
        // All bits stand for an untyped ellipsis; the field is 0 when the declaration has none,
        // which is how the printer tells them apart.
        r.ellipsisArgTypeMask = ~0u;
        if (*p == ':')
        {
          p = SkipBlanks(p + 1);
          if (!ParseTypeList(p, r.ellipsisArgTypeMask))
            return false;
          p = SkipBlanks(p);
        }
        if (*p != ')' && *p != ']')
          return fail(p, "Expected ')' after ellipsis argument");
        argSinceComma = true;
        continue;
      }
      // The ellipsis was handled above, so it may still follow a closed block, as in f([a], ...),
      // the form the printer writes.
      if (optionalClosed)
        return fail(p, "Argument after optional block");
      std::string name;
      if (!ParseIdentifier(p, name))
        return fail(p, "Expected argument name");
      p = SkipBlanks(p);
      SQUnsignedInteger32 mask = ~0u;
      bool typed = false;
      if (*p == ':')
      {
        typed = true;
        p = SkipBlanks(p + 1);
        if (!ParseTypeList(p, mask))
          return false;
        p = SkipBlanks(p);
      }
      SQObjectPtr def;
      bool hasDefault = false;
      if (*p == '=')
      {
        hasDefault = true;
        p = SkipBlanks(p + 1);
        if (!ParseDefaultValue(p, def))
          return false;
      }
      if (!*p)
        return fail(p, "Unterminated argument list");
      if (*p != ',' && *p != ')' && *p != '[' && *p != ']')
        return fail(p, typed || hasDefault ? "Expected ',' or ')'" : "Expected ':' after argument name");
      // Only arguments outside the block and without a default are required. In f(a, b = 1, [c])
      // requiredArgs ends as 1; a plain argument after b outside the block would be refused, since
      // required arguments have to come first.
      if (!inOptional)
      {
        if (hasDefault)
          hadDefault = true;
        else if (hadDefault)
          return fail(p, "Default value expected after optional argument");
        else
          r.requiredArgs++;
      }
      // The three vectors grow together, so one index serves all of them; def is null when there
      // is no default.
      r.argNames.push_back(SQObjectPtr::FromString(_shared, name.c_str(), SQInteger(name.size())));
      r.argTypeMask.push_back(mask);
      r.defaultValues.push_back(def);
      if (*p == ',')
        p++;
      argSinceComma = true;
    }
  }

private:
  SQSharedState *_shared;
  const char *_text;
  SQInteger &_errorPos;
  SQObjectPtr &_errorString;
};
} // namespace

bool sq_parse_function_type_string(SQSharedState *ss, const SQChar *text, SqFunctionType &res, SQInteger &errorPos,
  SQObjectPtr &errorString)
{
  DeclParser p(ss, text ? text : "", errorPos, errorString);
  if (!text || !*text)
    return p.fail(text ? text : "", "Empty function type string");
  // An omitted part keeps these values: no return type means null (0x1), no object type means all
  // bits, and no ellipsis means 0.
  res.returnTypeMask = 0x1;
  res.objectTypeMask = ~0u;
  res.requiredArgs = 0;
  res.ellipsisArgTypeMask = 0;
  res.argNames.resize(0);
  res.argTypeMask.resize(0);
  res.defaultValues.resize(0);
  return p.parse(res);
}


SQObjectPtr sq_stringify_function_type(SQSharedState *ss, const SqFunctionType &ft)
{
  if (sq_type(ft.functionName) != OT_STRING)
    return SQObjectPtr();
  char buf[kDeclBufferSize];
  SqBoundedWriter w{buf, kDeclBufferSize};
  buf[0] = 0;
  if (ft.pure)
    w.put("pure ");
  if (ft.nodiscard)
    w.put("nodiscard ");
  if (ft.fastcall)
    w.put("fastcall ");
  if (ft.objectTypeMask != ~0u)
  {
    // A mask equal to one row is written bare; others need brackets, since the parser otherwise
    // takes a single name before the '.'. So 0x10 gives string and 0x12 gives (int|string).
    const char *rowName = nullptr;
    for (int i = 0; i < kNumTypeNames; i++)
      if (typeNameTable[i].mask == ft.objectTypeMask)
        rowName = typeNameTable[i].name;
    if (rowName)
      w.put(rowName);
    else
    {
      w.put("(");
      sq_write_type_mask(w, ft.objectTypeMask);
      w.put(")");
    }
    w.put(".");
  }
  w.put(_stringval(ft.functionName));
  w.put("(");
  SQUnsignedInteger n = ft.argNames.size();
  for (SQUnsignedInteger i = 0; i < n; i++)
  {
    if (i)
      w.put(", ");
    // Arguments from requiredArgs on go in one block, whether they came from brackets or have a
    // default: f(a, b = 1, [c]) prints as f(a, [b = 1, c]).
    if (SQInteger(i) == ft.requiredArgs)
      w.put("[");
    w.put(sq_type(ft.argNames[i]) == OT_STRING ? _stringval(ft.argNames[i]) : "?");
    if (ft.argTypeMask[i] != ~0u)
    {
      w.put(": ");
      sq_write_type_mask(w, ft.argTypeMask[i]);
    }
    if (sq_type(ft.defaultValues[i]) != OT_NULL)
    {
      w.put(" = ");
      w.put(sq_type(ft.defaultValues[i]) == OT_STRING ? _stringval(ft.defaultValues[i]) : "<default value>");
    }
  }
  if (ft.requiredArgs < SQInteger(n))
    w.put("]");
  if (ft.ellipsisArgTypeMask != 0)
  {
    if (n)
      w.put(", ");
    w.put("...");
    if (ft.ellipsisArgTypeMask != ~0u)
    {
      w.put(": ");
      sq_write_type_mask(w, ft.ellipsisArgTypeMask);
    }
  }
  w.put(")");
  // Null alone is what the parser assumes without a ':', so it is not written.
  if (ft.returnTypeMask != 0x1)
  {
    w.put(": ");
    sq_write_type_mask(w, ft.returnTypeMask);
  }
  return SQObjectPtr::FromString(ss, buf, w.len);
}
