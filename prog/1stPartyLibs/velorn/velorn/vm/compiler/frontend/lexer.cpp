/*
 * Turns source text into tokens, one per call: after Init, each Lex skips blanks and comments,
 * notes them as flags and returns a token code, or 0 at the end. The token's value is left in
 * _stringValue, _intValue or _floatValue. String values point into _longString, which later tokens
 * reuse, so they must be taken before the next Lex. String templates are steered by _state and
 * _expectedToken, which this code only reads. Each failure goes through lexError, which throws, so
 * lexing stops at the first one.
 */
#include "lexer.h"

#include <charconv>
#include <cmath>
#include <float.h>
#include <string.h>
#include <string_view>
#include <unordered_map>

namespace SQCompilation
{

namespace
{
struct Keyword
{
  const char *text;
  SQInteger token;
};

const Keyword kKeywords[] = {{"while", TK_WHILE}, {"do", TK_DO}, {"if", TK_IF}, {"else", TK_ELSE}, {"break", TK_BREAK},
  {"continue", TK_CONTINUE}, {"return", TK_RETURN}, {"null", TK_NULL}, {"function", TK_FUNCTION}, {"local", TK_LOCAL},
  {"for", TK_FOR}, {"foreach", TK_FOREACH}, {"in", TK_IN}, {"typeof", TK_TYPEOF}, {"delete", TK_DELETE},
  {"try", TK_TRY}, {"catch", TK_CATCH}, {"throw", TK_THROW}, {"clone", TK_CLONE}, {"yield", TK_YIELD},
  {"resume", TK_RESUME}, {"switch", TK_SWITCH}, {"case", TK_CASE}, {"default", TK_DEFAULT}, {"this", TK_THIS},
  {"class", TK_CLASS}, {"instanceof", TK_INSTANCEOF}, {"true", TK_TRUE}, {"false", TK_FALSE}, {"static", TK_STATIC},
  {"enum", TK_ENUM}, {"const", TK_CONST}, {"__LINE__", TK___LINE__}, {"__FILE__", TK___FILE__}, {"global", TK_GLOBAL},
  {"not", TK_NOT}, {"let", TK_LET}, {"async", TK_ASYNC}, {"await", TK_AWAIT}};
// Makes a change to the list a deliberate one: adding or removing a keyword fails to compile until
// the count is adjusted.
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 39);

// Identifiers are looked up on every token: a hashed table keeps it cheap.
SQInteger findKeyword(std::string_view w)
{
  // Built once, on the first call. The keys are views of string literals, so they stay valid for
  // the whole run.
  static const std::unordered_map<std::string_view, SQInteger> table = [] {
    std::unordered_map<std::string_view, SQInteger> m;
    for (const Keyword &k : kKeywords)
      m.emplace(k.text, k.token);
    return m;
  }();
  auto it = table.find(w);
  // 0 stands for "not a keyword", which is also the code Lex returns at the end of the text, so no
  // keyword may have it.
  return it == table.end() ? 0 : it->second;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed isHex. Setting bit 0x20 folds upper case to lower: 'F' becomes
// 'f', and 'f' - 'a' + 10 = 15.
int hexValue(int c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
} // namespace

SQLexer::SQLexer(SQCompilationContext &ctx, Comments *comments) : _ctx(ctx), _comments(comments) {}

const char *SQLexer::Tok2Str(SQInteger tok)
{
  for (const Keyword &k : kKeywords)
    if (k.token == tok)
      return k.text;
  return nullptr;
}

void SQLexer::Init(const char *text, size_t length)
{
  _text = text;
  _textLength = length;
  _charPos = 0;
  _prevToken = -1;
  _currentToken = -1;
  _currentLine = 1;
  _currentColumn = 0;
  _tokenLine = 1;
  _tokenColumn = 0;
  if (_comments)
    _comments->pushNewLine();
  // The cast keeps bytes from 128 up positive, so that Lex does not take them for control
  // characters.
  _currentChar = length ? (unsigned char)text[0] : 0;
}

const Comments::LineCommentsList &SQLexer::CurLineComments() const
{
  KVL_ASSERTF(_comments != nullptr, "_comments != NULL");
  return _comments->commentsList().back();
}

// Past the end the current character is 0 and the position stays, but the column still advances. A
// zero byte inside the text looks the same, which is why the loops ask atEnd() as well.
void SQLexer::next()
{
  if (_charPos < _textLength)
    _charPos++;
  _currentChar = _charPos < _textLength ? (unsigned char)_text[_charPos] : 0;
  _currentColumn++;
}

// Neither consumes the line feed nor resets the column. Callers set the column to 0 after their
// next(), because next() would otherwise leave the new line starting at 1.
void SQLexer::newLine()
{
  _currentLine++;
  if (_comments)
    _comments->pushNewLine();
}

// Does not return, as the context's error throws; callers rely on this and have no exit path of
// their own. The mark runs from the token's start to the current column.
void SQLexer::lexError(const char *msg)
{
  int width = int(_currentColumn - _tokenColumn);
  _ctx.error(int(_tokenLine), int(_tokenColumn), width, "%s", msg);
}

// Hands the flags gathered while skipping blanks to the token just read and clears them for the
// following one.
SQInteger SQLexer::finish(SQInteger tok)
{
  _prevToken = _currentToken;
  _currentToken = tok;
  _tokenFlags = _pendingFlags;
  _pendingFlags = 0;
  return tok;
}

SQInteger SQLexer::Lex()
{
  // Inside a template the next characters are string text, not code, and there is no opening quote
  // to skip. While the prefix is expected, the opening quote is still ahead and is read by the
  // ordinary quote case below.
  if (_state == LS_TEMPLATE && _expectedToken != TK_TEMPLATE_PREFIX)
  {
    bool ok;
    SQInteger t = readString('"', false, false, ok);
    if (!ok)
      lexError("error parsing the string");
    return finish(t);
  }
  for (;;)
  {
    if (atEnd())
      return finish(0);
    // Set again after each skipped blank or comment, so the position is that of the token itself.
    _tokenLine = _currentLine;
    _tokenColumn = _currentColumn;
    int c = _currentChar;
    switch (c)
    {
      case ' ':
      case '\t':
      case '\r':
        _pendingFlags |= TF_SPACE_BEFORE;
        next();
        continue;
      case '\n':
        newLine();
        _prevToken = _currentToken;
        // The line feed is recorded as if it were a token, so the token that follows it sees '\n'
        // as its predecessor, though Lex never returns it.
        _currentToken = '\n';
        _pendingFlags |= TF_NEWLINE_BEFORE;
        next();
        _currentColumn = 0;
        continue;
      case '"':
      case '\'': {
        bool ok;
        SQInteger t = readString(c, false, true, ok);
        if (!ok)
          lexError("error parsing the string");
        return finish(t);
      }
      case '#':
        next();
        readDirective();
        return finish(TK_DIRECTIVE);
      case '$':
        next();
        // The quote stays unread, so that the next call can read it as the start of the template's
        // first piece.
        if (_currentChar == '"')
          return finish(TK_TEMPLATE_OP);
        if (_currentChar == '$')
        {
          next();
          if (_currentChar == '{')
          {
            next();
            return finish(TK_CODE_BLOCK_EXPR);
          }
        }
        return finish('$');
      case '@':
        next();
        if (_currentChar == '@')
        {
          next();
          bool ok = false;
          // Only a quote may follow "@@". For anything else ok stays false and the error below is
          // raised.
          SQInteger t = _currentChar == '"' ? readString('"', true, true, ok) : 0;
          if (!ok || t != TK_STRING_LITERAL)
            lexError("error parsing the docstring");
          return finish(TK_DOCSTRING);
        }
        if (_currentChar == '"')
        {
          bool ok;
          SQInteger t = readString('"', true, true, ok);
          if (!ok)
            lexError("error parsing the string");
          return finish(t);
        }
        return finish('@');
      case '.':
        next();
        if (_currentChar == '$')
        {
          next();
          return finish(TK_BUILTIN_GETFIELD);
        }
        // Two dots are valid only as the start of "...", so a second dot commits to the third.
        if (_currentChar != '.')
          return finish('.');
        next();
        if (_currentChar != '.')
          lexError("invalid token '..'");
        next();
        return finish(TK_ELLIPSIS);
      case '/':
        next();
        if (_currentChar == '*')
        {
          next();
          lexBlockComment();
          // Goes round the loop without finish, so flags set before the comment still reach the
          // next real token.
          continue;
        }
        if (_currentChar == '/')
        {
          next();
          lexLineComment();
          continue;
        }
        if (_currentChar == '=')
        {
          next();
          return finish(TK_DIVEQ);
        }
        return finish('/');
      case '?':
        next();
        switch (_currentChar)
        {
          case '(': next(); return finish(TK_NULLCALL);
          case '?': next(); return finish(TK_NULLCOALESCE);
          case '[': next(); return finish(TK_NULLGETSLOT);
          case '.':
            next();
            if (_currentChar == '$')
            {
              next();
              return finish(TK_NULLABLE_BUILTIN_GETFIELD);
            }
            return finish(TK_NULLGETFIELD);
          default: return finish('?');
        }
      case '=':
        next();
        if (_currentChar == '=') { next(); return finish(TK_EQ); }
        return finish('=');
      case '!':
        next();
        if (_currentChar == '=') { next(); return finish(TK_NE); }
        return finish('!');
      case '<':
        next();
        // The longest operator wins: "<=>" is tried before "<=" is settled on, just as ">>>" is
        // before ">>" further down.
        if (_currentChar == '=')
        {
          next();
          if (_currentChar == '>') { next(); return finish(TK_THREE_WAY_COMPARE); }
          return finish(TK_LE);
        }
        if (_currentChar == '-') { next(); return finish(TK_NEWSLOT); }
        if (_currentChar == '<') { next(); return finish(TK_SHIFTL); }
        return finish('<');
      case '>':
        next();
        if (_currentChar == '=') { next(); return finish(TK_GE); }
        if (_currentChar == '>')
        {
          next();
          if (_currentChar == '>') { next(); return finish(TK_UNSIGNED_SHIFTR); }
          return finish(TK_SHIFTR);
        }
        return finish('>');
      case '&':
        next();
        if (_currentChar == '&') { next(); return finish(TK_AND); }
        return finish('&');
      case '|':
        next();
        if (_currentChar == '|') { next(); return finish(TK_OR); }
        return finish('|');
      case '+':
        next();
        if (_currentChar == '=') { next(); return finish(TK_PLUSEQ); }
        if (_currentChar == '+') { next(); return finish(TK_PLUSPLUS); }
        return finish('+');
      case '-':
        next();
        if (_currentChar == '=') { next(); return finish(TK_MINUSEQ); }
        if (_currentChar == '-') { next(); return finish(TK_MINUSMINUS); }
        return finish('-');
      case '*':
        next();
        if (_currentChar == '=') { next(); return finish(TK_MULEQ); }
        return finish('*');
      case '%':
        next();
        if (_currentChar == '=') { next(); return finish(TK_MODEQ); }
        return finish('%');
      case ':':
        next();
        if (_currentChar == ':') { next(); return finish(TK_DOUBLE_COLON); }
        return finish(':');
      default:
        if (isDigit(c))
          return finish(readNumber());
        if (isAlpha(c) || c == '_')
          return finish(readIdentifier());
        // A zero byte inside the text ends up here too, since the real end was caught at the top
        // of the loop.
        if (c < 32 || c == 127)
          lexError("unexpected character '(control)'");
        next();
        // Other bytes are tokens by their own value, brackets and commas as well as bytes from 128
        // up.
        return finish(c);
    }
  }
}

SQInteger SQLexer::readIdentifier()
{
  _longString.clear();
  do
  {
    _longString += char(_currentChar);
    next();
  } while (isAlpha(_currentChar) || isDigit(_currentChar) || _currentChar == '_');
  // For a keyword _stringValue keeps its former value; only identifiers set it.
  if (SQInteger kw = findKeyword(_longString))
    return kw;
  _stringValue = _longString.c_str();
  _stringLength = _longString.size();
  return TK_IDENTIFIER;
}

void SQLexer::readDirective()
{
  _longString.clear();
  if (atEnd())
    lexError("error parsing directive");
  // The first character is taken whatever it is; only the ones after it must be letters, digits,
  // '_', '-' or ':'.
  _longString += char(_currentChar);
  next();
  while (isAlpha(_currentChar) || isDigit(_currentChar) || _currentChar == '_' || _currentChar == '-' ||
         _currentChar == ':')
  {
    _longString += char(_currentChar);
    next();
  }
  _stringValue = _longString.c_str();
  _stringLength = _longString.size();
}

void SQLexer::skipUnderscores()
{
  while (_currentChar == '_')
    next();
}

// Gathers the digits without their '_' separators in _longString, then converts: hex at once, a
// text with a dot or an exponent as a float, the rest as a decimal integer.
SQInteger SQLexer::readNumber()
{
  _longString.clear();
  if (_currentChar == '0')
  {
    next();
    if (isDigit(_currentChar))
      lexError("leading 0 is not allowed, octal numbers are not supported");
    if (_currentChar == 'x' || _currentChar == 'X')
    {
      next();
      skipUnderscores();
      uint64_t v = 0;
      int digits = 0;
      while (isHex(_currentChar))
      {
        // Sixteen digits fill 64 bits, and leading zeros count towards them. The bits are taken as
        // they are, so sixteen F digits give -1 in a 64-bit SQInteger.
        if (++digits > 16)
          lexError("too many digits for a hex number");
        v = (v << 4) | uint64_t(hexValue(_currentChar));
        next();
        skipUnderscores();
      }
      if (digits == 0)
        lexError("expected hex digits after '0x'");
      _intValue = SQInteger(v);
      return TK_INTEGER;
    }
    // Puts back the zero that was consumed to look for an 'x'.
    _longString += '0';
    skipUnderscores();
  }
  bool hasDot = false, hasExp = false;
  for (;;)
  {
    int c = _currentChar;
    if (isDigit(c))
      _longString += char(c);
    else if (c == '.')
    {
      if (hasDot || hasExp)
        lexError("malformed number");
      // A dot behind digits belongs to the number, so "1.abc" is not a field access on 1: the 'a'
      // is then rejected as malformed.
      hasDot = true;
      _longString += '.';
    }
    else if (c == 'e' || c == 'E')
    {
      if (hasExp)
        lexError("malformed number");
      hasExp = true;
      // Stored in lower case whatever was written, because the range check below searches for 'e'.
      _longString += 'e';
      next();
      skipUnderscores();
      if (_currentChar == '+' || _currentChar == '-')
      {
        _longString += char(_currentChar);
        next();
        skipUnderscores();
      }
      if (!isDigit(_currentChar))
        lexError("exponent expected");
      // The first exponent digit is still unread, so the step at the end of the loop must be
      // skipped or that digit would be lost.
      continue;
    }
    else if (isAlpha(c))
      lexError("malformed number");
    else
      break;
    next();
    skipUnderscores();
  }
  if (!hasDot && !hasExp)
  {
    uint64_t v = 0;
    for (char d : _longString)
    {
      int digit = d - '0';
      // Tests before multiplying, as the product would wrap: 1844674407370955161 * 10 + 5 is
      // 18446744073709551615, the largest 64-bit value, so a last digit above 5 no longer fits.
      if (v > 1844674407370955161ull || (v == 1844674407370955161ull && digit > 5))
        lexError("integer constant overflow");
      v = v * 10 + uint64_t(digit);
    }
    // The largest literal is 9223372036854775807. A minus sign is a token of its own, so
    // 9223372036854775808 is refused even behind one.
    if (v >= (uint64_t(1) << 63))
      lexError("integer constant overflow");
    _intValue = SQInteger(v);
    return TK_INTEGER;
  }
  // Locale-free conversion. A value that rounds to a subnormal float, or to
  // the largest finite float, is representable and therefore accepted; only a
  // non-zero text that becomes 0 underflows and one beyond the float range
  // overflows.
  const char *b = _longString.data(), *e = b + _longString.size();
  float f = 0;
  auto r = std::from_chars(b, e, f, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range)
  {
    // A second try in double tells why float failed: "1e39" is finite as a double but infinite as
    // a float, an overflow; "1e-50" is non-zero as a double but 0 as a float, an underflow.
    double d = 0;
    auto rd = std::from_chars(b, e, d, std::chars_format::general);
    if (rd.ec == std::errc::result_out_of_range)
    {
      // Looks for a non-zero digit before the exponent. Together with a negative exponent it means
      // underflow, as in "1e-400"; "1e400" is an overflow.
      bool tiny = false;
      for (const char *p = b; p < e && *p != 'e'; p++)
        if (*p >= '1' && *p <= '9')
          tiny = true;
      // double itself out of range: decide by the exponent's sign
      const char *ep = strchr(b, 'e');
      tiny = tiny && ep && ep[1] == '-';
      lexError(tiny ? "float constant underflow" : "float constant overflow");
    }
    f = float(d);
    if (std::isinf(f))
      lexError("float constant overflow");
    if (f == 0 && d != 0)
      lexError("float constant underflow");
  }
  else if (r.ec != std::errc() || r.ptr != e)
    lexError("malformed number");
  if (std::isinf(f))
    lexError("float constant overflow");
  _floatValue = f;
  return TK_FLOAT;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which readString checks beforehand.
// 0x20AC takes the three-byte branch and becomes E2 82 AC.
void SQLexer::appendUtf8(uint32_t cp)
{
  if (cp < 0x80)
    _longString += char(cp);
  else if (cp < 0x800)
  {
    _longString += char(0xC0 | (cp >> 6));
    _longString += char(0x80 | (cp & 0x3F));
  }
  else if (cp < 0x10000)
  {
    _longString += char(0xE0 | (cp >> 12));
    _longString += char(0x80 | ((cp >> 6) & 0x3F));
    _longString += char(0x80 | (cp & 0x3F));
  }
  else
  {
    _longString += char(0xF0 | (cp >> 18));
    _longString += char(0x80 | ((cp >> 12) & 0x3F));
    _longString += char(0x80 | ((cp >> 6) & 0x3F));
    _longString += char(0x80 | (cp & 0x3F));
  }
}

// Reads up to the closing delimiter, or in a template up to a '{'. With skip the current character
// is the opening quote and is passed over first; without it, the text starts right here. ok stays
// false only if the text ends directly behind the opening quote; other failures throw. The value
// may hold zero bytes, so _stringLength counts, not the terminating zero.
SQInteger SQLexer::readString(int delim, bool verbatim, bool skip, bool &ok)
{
  ok = false;
  _longString.clear();
  if (_state == LS_TEMPLATE && delim != '"')
    lexError("expected string");
  if (skip)
  {
    next();
    if (atEnd())
      return 0;
  }
  bool isTemplate = _state == LS_TEMPLATE;
  for (;;)
  {
    while (_currentChar != delim || atEnd())
    {
      if (atEnd())
        lexError("unfinished string");
      int c = _currentChar;
      if (c == '\n')
      {
        // Only verbatim strings may run over several lines; each line feed in them must pass
        // through newLine to keep line numbers and comment lists right.
        if (!verbatim)
          lexError("newline in a constant");
        _longString += '\n';
        newLine();
        next();
        _currentColumn = 0;
        continue;
      }
      if (c == '\\' && !verbatim)
      {
        next();
        int e = _currentChar;
        switch (e)
        {
          case '"': case '\'': case '\\': _longString += char(e); next(); break;
          case '0': _longString += '\0'; next(); break;
          case 'a': _longString += '\a'; next(); break;
          case 'b': _longString += '\b'; next(); break;
          case 'f': _longString += '\f'; next(); break;
          case 'n': _longString += '\n'; next(); break;
          case 'r': _longString += '\r'; next(); break;
          case 't': _longString += '\t'; next(); break;
          case 'v': _longString += '\v'; next(); break;
          case 'x':
          case 'u':
          case 'U': {
            next();
            // These are upper limits; one digit is enough, and reading stops at the first non-hex
            // character.
            int maxDigits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            if (!isHex(_currentChar))
              lexError("hexadecimal number expected");
            uint32_t v = 0;
            for (int n = 0; n < maxDigits && isHex(_currentChar); n++)
            {
              v = (v << 4) | uint32_t(hexValue(_currentChar));
              next();
            }
            if (e == 'x')
              _longString += char(v);
            else
            {
              if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
                lexError("invalid unicode escape");
              appendUtf8(v);
            }
            break;
          }
          case '{':
          case '}':
            // In a template a backslash makes a brace plain text; in other strings it falls
            // through to the error.
            if (isTemplate)
            {
              _longString += char(e);
              next();
              break;
            }
            [[fallthrough]];
          default: lexError("unrecognised escape char");
        }
        continue;
      }
      if (c == '{' && isTemplate)
      {
        // The brace stays part of the piece: for "a{x}" the first piece is "a{". The closing quote
        // is not reached, so the caller's expected token is returned instead of a suffix.
        _longString += '{';
        next();
        KVL_ASSERTF(_expectedToken != -1, "_expectedToken != -1");
        _stringValue = _longString.c_str();
        _stringLength = _longString.size();
        ok = true;
        return _expectedToken;
      }
      _longString += char(c);
      next();
    }
    next(); // closing delimiter
    // In a verbatim string a doubled quote stands for one quote and reading goes on: @"a""b" gives
    // a"b.
    if (verbatim && delim == '"' && _currentChar == '"' && !atEnd())
    {
      _longString += '"';
      next();
      continue;
    }
    break;
  }
  _stringValue = _longString.c_str();
  _stringLength = _longString.size();
  ok = true;
  // The closing quote yields the suffix token even if the template held no brace at all.
  if (isTemplate)
    return TK_TEMPLATE_SUFFIX;
  if (delim == '\'')
  {
    KVL_ASSERTF(_state != LS_TEMPLATE, "_state != LS_TEMPLATE");
    if (_longString.empty())
      lexError("empty constant");
    // Counts bytes, not characters, so a non-ASCII character in UTF-8 is too long. The cast below
    // makes '\xFF' 255 and not -1.
    if (_longString.size() > 1)
      lexError("constant too long");
    _intValue = (unsigned char)_longString[0];
    return TK_INTEGER;
  }
  return TK_STRING_LITERAL;
}

void SQLexer::recordComment(CommentKind kind, int64_t part, int64_t startCol, int64_t endCol)
{
  if (_comments)
    _comments->addComment(kind, _commentText.data(), int(_commentText.size()), part, startCol, endCol);
  // Cleared even without a store, since the next part of a block comment is gathered in the same
  // buffer.
  _commentText.clear();
}

void SQLexer::lexLineComment()
{
  _commentText.clear();
  int64_t startCol = _currentColumn - 1;
  while (!atEnd() && _currentChar != '\n')
  {
    _commentText += char(_currentChar);
    next();
  }
  // The line feed is added to the text but left unread, so that Lex counts the line and sets the
  // flag. A comment at the very end of the text gets none.
  if (!atEnd())
    _commentText += '\n';
  recordComment(CK_LINE, 0, startCol, _currentColumn);
}

void SQLexer::lexBlockComment()
{
  _commentText.clear();
  int64_t startCol = _currentColumn;
  int64_t part = 0;
  for (;;)
  {
    if (atEnd())
      lexError("missing \"*/\" in comment");
    int c = _currentChar;
    if (c == '*')
    {
      next();
      if (_currentChar == '/')
      {
        _commentText += '*';
        next();
        if (part == 0)
          recordComment(CK_BLOCK, 0, startCol, _currentColumn);
        else
          recordComment(CK_BLOCK_PART, part + 1, startCol, _currentColumn);
        return;
      }
      _commentText += '*';
      continue;
    }
    if (c == '\n')
    {
      _commentText += '\n';
      // Must come before newLine, which opens the next line's list; otherwise the part would be
      // filed one line too low.
      recordComment(CK_BLOCK_PART, ++part, startCol, _currentColumn);
      newLine();
      next();
      _currentColumn = 0;
      startCol = 0;
      continue;
    }
    _commentText += char(c);
    next();
  }
}

} // namespace SQCompilation
