// Turns one source text into tokens for the parser. Besides the tokens it
// records, per token, whether a line feed or a blank came before it, files
// every comment by line in the comment store (when one is kept), and reads
// the literal parts of interpolated strings in template mode. Every lexical
// error goes through the compilation context and ends the compilation.
#pragma once

#include "comments.h"
#include "compilationcontext.h"

#include <stdint.h>
#include <string>

namespace SQCompilation
{

typedef int64_t SQInteger;

// A token is a 64-bit value: 0 is the end of the text, a single character is
// its own code, the named tokens are 258 and above.
enum Token : SQInteger
{
  TK_IDENTIFIER = 258,
  TK_STRING_LITERAL = 259,
  TK_INTEGER = 260,
  TK_FLOAT = 261,
  TK_DELETE = 263,
  TK_EQ = 264,
  TK_NE = 265,
  TK_LE = 266,
  TK_GE = 267,
  TK_SWITCH = 268,
  TK_AND = 270,
  TK_OR = 271,
  TK_IF = 272,
  TK_ELSE = 273,
  TK_WHILE = 274,
  TK_BREAK = 275,
  TK_FOR = 276,
  TK_DO = 277,
  TK_NULL = 278,
  TK_FOREACH = 279,
  TK_IN = 280,
  TK_NEWSLOT = 281,
  TK_LOCAL = 283,
  TK_CLONE = 284,
  TK_FUNCTION = 285,
  TK_RETURN = 286,
  TK_TYPEOF = 287,
  TK_PLUSEQ = 289,
  TK_MINUSEQ = 290,
  TK_CONTINUE = 291,
  TK_YIELD = 292,
  TK_TRY = 293,
  TK_CATCH = 294,
  TK_THROW = 295,
  TK_SHIFTL = 296,
  TK_SHIFTR = 297,
  TK_RESUME = 298,
  TK_DOUBLE_COLON = 299,
  TK_CASE = 300,
  TK_DEFAULT = 301,
  TK_THIS = 302,
  TK_PLUSPLUS = 303,
  TK_MINUSMINUS = 304,
  TK_THREE_WAY_COMPARE = 305,
  TK_UNSIGNED_SHIFTR = 306,
  TK_CLASS = 307,
  TK_INSTANCEOF = 311,
  TK_ELLIPSIS = 312,
  TK___LINE__ = 313,
  TK___FILE__ = 314,
  TK_TRUE = 315,
  TK_FALSE = 316,
  TK_MULEQ = 317,
  TK_DIVEQ = 318,
  TK_MODEQ = 319,
  TK_ASYNC = 320,
  TK_AWAIT = 321,
  TK_STATIC = 322,
  TK_ENUM = 323,
  TK_CONST = 324,
  TK_NULLGETFIELD = 326,
  TK_NULLGETSLOT = 327,
  TK_NULLCOALESCE = 328,
  TK_NULLCALL = 329,
  TK_GLOBAL = 331,
  TK_DIRECTIVE = 332,
  TK_NOT = 334,
  TK_LET = 336,
  TK_TEMPLATE_PREFIX = 337,
  TK_TEMPLATE_INFIX = 338,
  TK_TEMPLATE_SUFFIX = 339,
  TK_TEMPLATE_OP = 340,
  TK_BUILTIN_GETFIELD = 341,
  TK_NULLABLE_BUILTIN_GETFIELD = 342,
  TK_DOCSTRING = 343,
  TK_CODE_BLOCK_EXPR = 344,
};

enum TokenFlags : uint32_t
{
  TF_NEWLINE_BEFORE = 1,
  TF_SPACE_BEFORE = 2,
};

enum LexerState : int
{
  LS_REGULAR = 0,
  LS_TEMPLATE = 1,
};

class SQLexer
{
public:
  // comments may be null: then nothing is recorded.
  SQLexer(SQCompilationContext &ctx, Comments *comments);

  void Init(const char *text, size_t length);
  SQInteger Lex();

  // Keyword text of a token, or null.
  static const char *Tok2Str(SQInteger tok);

  const Comments::LineCommentsList &CurLineComments() const;

  SQInteger _currentToken = -1;
  SQInteger _prevToken = -1;
  SQInteger _currentLine = 1;
  SQInteger _currentColumn = 0;
  SQInteger _tokenLine = 1;
  SQInteger _tokenColumn = 0;
  SQInteger _expectedToken = -1;
  uint32_t _tokenFlags = 0;
  LexerState _state = LS_REGULAR;
  const char *_stringValue = "";
  size_t _stringLength = 0;
  SQInteger _intValue = 0;
  float _floatValue = 0;

private:
  void next();
  bool atEnd() const { return _charPos >= _textLength; }
  SQInteger finish(SQInteger tok);
  void newLine();
  [[noreturn]] void lexError(const char *msg);
  SQInteger readString(int delim, bool verbatim, bool skip, bool &ok);
  SQInteger readNumber();
  SQInteger readIdentifier();
  void readDirective();
  void lexLineComment();
  void lexBlockComment();
  void recordComment(CommentKind kind, int64_t part, int64_t startCol, int64_t endCol);
  void skipUnderscores();
  void appendUtf8(uint32_t cp);

  SQCompilationContext &_ctx;
  const char *_text = nullptr;
  size_t _textLength = 0;
  size_t _charPos = 0; // index of _currentChar
  Comments *_comments;
  std::string _commentText;
  std::string _longString;
  int _currentChar = 0;
  uint32_t _pendingFlags = 0;
};

} // namespace SQCompilation
