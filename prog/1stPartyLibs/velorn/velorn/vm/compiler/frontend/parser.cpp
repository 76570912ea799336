/*
 * Builds the syntax tree by recursive descent with one token of lookahead. lex() moves that token
 * forward, and the parse functions read it, make nodes in the AST arena and copy what they need
 * before they advance again, since token text and positions belong to the lexer. parse() reads the
 * file header first, because its directives change the language flags lex() applies to later
 * tokens, then gathers statements until the text ends. Nested blocks share one item stack, names
 * go through one hash table, and an error at whatever depth unwinds to parse(), which then returns
 * null.
 */
#include "parser.h"
#include "parser_nesting.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{

namespace
{
// Applying a row turns the bits of set on and then the bits of clear off, leaving other flags as
// they were.
struct DirectiveRow
{
  const char *name;
  uint64_t set, clear;
};

// "strict" and "relaxed" touch just the root table and delete operator bits, so the clone, switch
// and type method settings survive them. The compiler internals rows look reversed because their
// flag grants something, so forbidding clears it.
const DirectiveRow kDirectives[] = {
  {"strict", LF_FORBID_ROOT_TABLE | LF_FORBID_DELETE_OPERATOR, 0},
  {"relaxed", 0, LF_FORBID_ROOT_TABLE | LF_FORBID_DELETE_OPERATOR},
  {"forbid-root-table", LF_FORBID_ROOT_TABLE, 0},
  {"allow-root-table", 0, LF_FORBID_ROOT_TABLE},
  {"disable-optimizer", LF_DISABLE_OPTIMIZER, 0},
  {"enable-optimizer", 0, LF_DISABLE_OPTIMIZER},
  {"forbid-delete-operator", LF_FORBID_DELETE_OPERATOR, 0},
  {"allow-delete-operator", 0, LF_FORBID_DELETE_OPERATOR},
  {"forbid-clone-operator", LF_FORBID_CLONE_OPERATOR, 0},
  {"allow-clone-operator", 0, LF_FORBID_CLONE_OPERATOR},
  {"forbid-switch-statement", LF_FORBID_SWITCH_STATEMENT, 0},
  {"allow-switch-statement", 0, LF_FORBID_SWITCH_STATEMENT},
  {"forbid-implicit-type-methods", LF_FORBID_IMPLICIT_TYPE_METHODS, 0},
  {"allow-implicit-type-methods", 0, LF_FORBID_IMPLICIT_TYPE_METHODS},
  {"forbid-compiler-internals", 0, LF_ALLOW_COMPILER_INTERNALS},
  {"allow-compiler-internals", LF_ALLOW_COMPILER_INTERNALS, 0},
};

// Lets "import", "from" and "as" act as keywords by position: the lexer delivers them as plain
// identifiers, so they stay usable as names elsewhere.
bool isIdentifier(SQInteger tok, const SQLexer &lex, const char *text)
{
  return tok == TK_IDENTIFIER && strcmp(lex._stringValue, text) == 0;
}
} // namespace

// The work lists live in the context's arena while nodes go to astArena, so the tree does not
// depend on the lists' storage. The starting language flags are the host's defaults, which an
// earlier "default:" directive may have changed.
SQParser::SQParser(CompilerHost *host, const char *code, size_t codeSize, const char *sourceName, Arena *astArena,
  SQCompilationContext &ctx, Comments *comments, ArenaVector<void *> *keptRefs) :
  _astArena(astArena),
  _ctx(ctx),
  _docstringSlots(astArena),
  _sourceName(sourceName),
  _lex(ctx, comments),
  _lang_features(host->defaultLanguageFeatures()),
  _host(host),
  _keptRefs(keptRefs),
  _listItems(ctx.getArena()),
  _memberItems(ctx.getArena())
{
  _lex.Init(code, codeSize);
  // The bottom of the docstring stack is the module's slot, so a docstring met outside a nested
  // scope lands there.
  _docstringSlots.push_back(&_moduleDocstring);
}

SQParser::~SQParser()
{
  // The slot array comes from the host allocator and needs its byte size to be freed. The names it
  // points to are in the AST arena, so nodes keep valid names after the parser is gone.
  if (_nameSlots)
    _host->allocator()->free(_nameSlots, _nameSlotCount * sizeof(const char *));
}

// Callers count on this not returning: several go on to use a value that would be unset, or would
// fall into the next switch case.
void SQParser::error(const char *fmt, ...)
{
  int64_t line = _lex._tokenLine, col = _lex._tokenColumn;
  // The current column can be compared with the token's column only while both are on one line. A
  // token at column 4 with the lexer at column 9 is 5 wide; one that spans lines is marked with
  // width 1.
  int64_t width = _lex._tokenLine == _lex._currentLine ? _lex._currentColumn - _lex._tokenColumn : 1;
  if (width < 1)
    width = 1;
  va_list a;
  va_start(a, fmt);
  _ctx.vError(line, col, width, fmt, a);
}

// Marks the current token as error() does, but callers carry on when it returns, so it suits style
// findings that leave the tree usable.
void SQParser::reportDiagnostic(int id, ...)
{
  int64_t line = _lex._tokenLine, col = _lex._tokenColumn;
  int64_t width = _lex._tokenLine == _lex._currentLine ? _lex._currentColumn - _lex._tokenColumn : 1;
  if (width < 1)
    width = 1;
  va_list a;
  va_start(a, id);
  _ctx.vReportDiagnostic(id, line, col, width, a);
  va_end(a);
}

// The largest line or column a #pos directive may set: the text's own lines
// and characters count on from it without leaving 64 bits.
constexpr int64_t kMaxDirectivePosition = int64_t(1) << 62;

// A decimal position of at most kMaxDirectivePosition; false for none or a
// larger one.
static bool readDecimal(const char *&p, int64_t &v)
{
  // At least one digit is required, so an empty number fails. On success p rests on the first
  // character after the digits, where lex() looks for the ':'.
  if (*p < '0' || *p > '9')
    return false;
  v = 0;
  for (; *p >= '0' && *p <= '9'; p++)
  {
    int64_t digit = *p - '0';
    // Tests before multiplying, so v * 10 + digit cannot pass the limit. If the limit were 25 and
    // v were 2, digit 5 gives (25 - 5) / 10 = 2 and passes, while digit 6 gives 19 / 10 = 1 and is
    // refused.
    if (v > (kMaxDirectivePosition - digit) / 10)
      return false;
    v = v * 10 + digit;
  }
  return true;
}

void SQParser::lex()
{
  // Taken before the lexer moves, so this is where the token now being left ends; nodes that end
  // at the last consumed token depend on it.
  _prevEndLine = int(_lex._currentLine);
  _prevEndColumn = int(_lex._currentColumn);
  _lastToken = _token;
  _token = _lex.Lex();
  // Position directives are swallowed here, several in a row if need be, so no grammar rule sees
  // them. Other directives pass through as tokens.
  while (_token == TK_DIRECTIVE && strncmp(_lex._stringValue, "pos:", 4) == 0)
  {
    // The next Lex() replaces the flags. Without carrying the line break over, a statement that
    // follows "#pos:" on a new line would seem to continue the previous one.
    bool newlineBefore = lineBreakBefore();
    const char *p = _lex._stringValue + 4;
    int64_t line, col;
    if (!readDecimal(p, line))
      error("expected line number after #pos:");
    if (*p != ':')
      error("expected ':'");
    p++;
    if (!readDecimal(p, col))
      error("expected column number after #pos:<line>:");
    _lex._currentLine = line;
    _lex._currentColumn = col;
    _token = _lex.Lex();
    if (newlineBefore)
      _lex._tokenFlags |= TF_NEWLINE_BEFORE;
  }
  // A forbidden keyword turns into an ordinary identifier instead of an error. Just the text
  // pointer is replaced here, not _stringLength, so code handling identifiers must measure the
  // zero-terminated text.
  if (_token == TK_CLONE && (_lang_features & LF_FORBID_CLONE_OPERATOR))
  {
    _token = TK_IDENTIFIER;
    _lex._stringValue = "clone";
  }
  else if ((_token == TK_SWITCH || _token == TK_CASE || _token == TK_DEFAULT) &&
           (_lang_features & LF_FORBID_SWITCH_STATEMENT))
  {
    _lex._stringValue = SQLexer::Tok2Str(_token);
    _token = TK_IDENTIFIER;
  }
}

// FNV-1a of a zero-terminated name; len receives its length.
static uint32_t nameHash(const char *name, size_t &len)
{
  uint32_t hash = 2166136261u;
  for (len = 0; name[len]; len++)
    hash = (hash ^ uint8_t(name[len])) * 16777619u;
  return hash;
}

// Finds the slot that holds an equal name, or the empty slot where it belongs; the caller fills an
// empty one and raises _nameCount. The returned pointer lasts until the next call, which may move
// the table.
const char **SQParser::nameSlot(const char *name, size_t &len)
{
  // Keeps at least half the slots empty, so probing ends at a free slot. With 1024 slots and 512
  // names stored, 2 * 513 = 1026 exceeds 1024 and the table doubles; the first call allocates
  // because the count is 0.
  if (2 * (_nameCount + 1) > _nameSlotCount)
  {
    // The size stays a power of two, as the probes wrap with the mask count - 1.
    uint32_t count = _nameSlotCount ? 2 * _nameSlotCount : 1024;
    const char **slots = static_cast<const char **>(_host->allocator()->alloc(count * sizeof(const char *)));
    memset(static_cast<void *>(slots), 0, count * sizeof(const char *));
    for (uint32_t i = 0; i < _nameSlotCount; i++)
      if (const char *n = _nameSlots[i])
      {
        size_t unused;
        // Stored names are distinct, so moving them needs a free slot but no text comparison.
        uint32_t j = nameHash(n, unused) & (count - 1);
        while (slots[j])
          j = (j + 1) & (count - 1);
        slots[j] = n;
      }
    if (_nameSlots)
      _host->allocator()->free(_nameSlots, _nameSlotCount * sizeof(const char *));
    _nameSlots = slots;
    _nameSlotCount = count;
  }
  uint32_t i = nameHash(name, len) & (_nameSlotCount - 1);
  for (; _nameSlots[i]; i = (i + 1) & (_nameSlotCount - 1))
    if (strcmp(_nameSlots[i], name) == 0)
      break;
  return &_nameSlots[i];
}

// Returns the stored copy of a name, adding one if it is new. nearName() can later point the slot
// at another copy, so equal names may have different addresses and must be compared by text.
const char *SQParser::internName(const char *name)
{
  size_t len;
  const char **slot = nameSlot(name, len);
  if (!*slot)
  {
    _nameCount++;
    *slot = _astArena->copyCounted(name, len)->text();
  }
  return *slot;
}

// Reuses the stored copy if isNear() accepts it. Otherwise it makes a fresh copy and redirects the
// slot, so later lookups get the newer one, while nodes holding the older copy keep it. Replacing
// a copy does not raise _nameCount, as no further slot is used.
const CountedText *SQParser::nearName(const char *name)
{
  size_t len;
  const char **slot = nameSlot(name, len);
  if (!*slot)
    _nameCount++;
  else if (LiteralExpr::isNear(_astArena, countedName(*slot)))
    return countedName(*slot);
  const CountedText *copy = _astArena->copyCounted(name, len);
  *slot = copy->text();
  return copy;
}

Id *SQParser::makeId(const char *name) { return atTok(Id::make(_astArena, nearName(name))); }

// Saves text and position without making a node, for callers that decide later what the name
// becomes. The expect() call inside serves just to raise the error.
SQParser::Name SQParser::expectName()
{
  if (_token != TK_IDENTIFIER)
    expect(TK_IDENTIFIER);
  Name n = {internName(_lex._stringValue), tokStart(), tokEnd()};
  lex();
  return n;
}

// Uses the saved start and end, because the lexer has moved past the name by now.
Id *SQParser::makeId(const Name &n)
{
  return endAt(startAt(Id::make(_astArena, nearName(n.text)), n.start), n.end);
}

LiteralExpr *SQParser::makeStringLiteral(const char *s)
{
  // The length comes from the lexer, not from a terminator, so zeros inside the string survive.
  // This ties s to the current token's text.
  return atTok(LiteralExpr::makeString(_astArena, _astArena->copyCounted(s, _lex._stringLength)));
}

// Consumes the required token or raises an error. Identifiers and literals give a node, built
// before lex() replaces their text; for punctuation and keywords the result is null.
Expr *SQParser::expect(SQInteger tok)
{
  if (_token != tok)
  {
    const char *name;
    char one[2] = {0, 0};
    switch (tok)
    {
      case TK_IDENTIFIER: name = "IDENTIFIER"; break;
      case TK_STRING_LITERAL: name = "STRING_LITERAL"; break;
      case TK_INTEGER: name = "INTEGER"; break;
      case TK_FLOAT: name = "FLOAT"; break;
      default:
        // Codes below 256 are single characters and spell themselves; named tokens are looked up
        // and fall back to "?" if they have no keyword text.
        if (tok < 256)
        {
          one[0] = char(tok);
          name = one;
        }
        else
          name = SQLexer::Tok2Str(tok);
        if (!name)
          name = "?";
    }
    error("expected '%s'", name);
  }
  Expr *r = nullptr;
  switch (tok)
  {
    case TK_IDENTIFIER: r = makeId(_lex._stringValue); break;
    case TK_STRING_LITERAL: r = makeStringLiteral(_lex._stringValue); break;
    case TK_INTEGER: r = atTok(LiteralExpr::makeInteger(_astArena, int64_t(_lex._intValue), tokenLength())); break;
    case TK_FLOAT: r = atTok(LiteralExpr::makeFloat(_astArena, float(_lex._floatValue))); break;
    default: break;
  }
  lex();
  return r;
}

// A line break ends a statement just as ';' does. The closing brace, end of text and directive
// count too, but are left unconsumed for the enclosing rule to handle.
bool SQParser::isEndOfStatement() const
{
  return lineBreakBefore() || _token == 0 || _token == '}' || _token == ';' || _token == TK_DIRECTIVE;
}

void SQParser::optionalSemicolon()
{
  if (_token == ';')
  {
    lex();
    return;
  }
  if (!isEndOfStatement())
    error("end of statement expected (; or lf)");
}

void SQParser::checkStatementEnd()
{
  // A statement whose last token was '}' needs no terminator, and one that has eaten its own ';'
  // must not ask for another. A ';' after '}' is left in place and becomes an empty statement.
  if (_lastToken == '}' || _lastToken == ';')
    return;
  optionalSemicolon();
}

void SQParser::checkBraceIndentationStyle()
{
  if (_token == '{' && lineBreakBefore())
    reportDiagnostic(DI_EGYPTIAN_BRACES);
}

// Needs the token after the body as the current one. It catches cases such as "while (a) { } b",
// which the grammar accepts because the body ended in '}'.
void SQParser::checkSameLine(const char *what)
{
  if (!isEndOfStatement())
    reportDiagnostic(DI_STATEMENT_ON_SAME_LINE, what);
}

void SQParser::checkLoopIndentation(Pos keyword, const Node *body)
{
  if (_token != 0 && _token != '}' && _lex._tokenLine != body->lineEnd() && _lex._tokenColumn > keyword.col)
    reportDiagnostic(DI_SUSPICIOUS_FORMATTING);
}

// program: header statement*
Block *SQParser::parse()
{
  try
  {
    NestingChecker nc(this);
    lex();
    Block *root = atTok(_astArena->make<Block>(true));
    parseFileHeader(root);
    // Marks where this block's items begin on the shared stack. Nested blocks push above the mark
    // and take their own items off before they return, so what remains from here on belongs to
    // this block.
    uint32_t first = _listItems.size();
    while (_token != 0)
    {
      _listItems.push_back(parseStatement());
      checkStatementEnd();
    }
    takeItems(_listItems, first, root->statements());
    root->setEnd(int(_lex._currentLine), int(_lex._currentColumn));
    return root;
  }
  catch (const CompilerError &)
  {
    // Nodes built before the error simply stay in the arena; there is no partial tree to hand
    // back.
    return nullptr;
  }
}

// header: [docstring] directive* import*
void SQParser::parseFileHeader(Block *root)
{
  if (_token == TK_DOCSTRING)
  {
    attachDocstring(_lex._stringValue, _lex._stringLength);
    lex();
    optionalSemicolon();
  }
  while (_token == TK_DIRECTIVE)
    parseDirective(root);
  // At this point a leading "import" or "from" is read as an import whatever follows it. Once
  // another kind of statement has started, the same words are ordinary identifiers.
  while (isIdentifier(_token, _lex, "import") || isIdentifier(_token, _lex, "from"))
  {
    root->addStatement(_astArena, parseImport());
    if (_token == ';')
      lex();
    else if (!isEndOfStatement())
      error("end of statement expected (; or lf)");
  }
}

void SQParser::parseDirective(Block *root)
{
  const char *text = _lex._stringValue;
  // With the "default:" prefix the change applies to this text and also to the host's defaults, so
  // later parsers made from that host start with it.
  bool isDefault = strncmp(text, "default:", 8) == 0;
  const char *name = isDefault ? text + 8 : text;
  const DirectiveRow *row = nullptr;
  for (const DirectiveRow &r : kDirectives)
    if (strcmp(r.name, name) == 0)
      row = &r;
  if (!row)
    error("unsupported directive '%s'", name);
  DirectiveStatement *d = atTok(_astArena->make<DirectiveStatement>());
  // Points at the table's own string, which stays valid after lex() replaces the directive text.
  d->directiveName = row->name;
  d->setFlags = uint32_t(row->set);
  d->clearFlags = uint32_t(row->clear);
  d->isDefault = isDefault;
  // Must come before lex() below: the next token is already converted according to these flags.
  _lang_features = (_lang_features | row->set) & ~row->clear;
  if (isDefault)
    _host->setDefaultLanguageFeatures((_host->defaultLanguageFeatures() | row->set) & ~row->clear);
  lex();
  root->addStatement(_astArena, d);
  if (_token == ';')
    lex();
  else if (!isEndOfStatement())
    error("end of statement expected (; or lf)");
}

// import: 'import' STRING ['as' IDENT] | 'from' STRING 'import' item {',' item}
Statement *SQParser::parseImport()
{
  NestingChecker nc(this);
  Pos start = tokStart();
  bool isFrom = strcmp(_lex._stringValue, "from") == 0;
  lex();
  if (_token != TK_STRING_LITERAL)
    error(isFrom ? "expected 'module name'" : "expected 'module name string'");
  // Copied now because the next lex() replaces the lexer's string.
  const char *moduleName = _astArena->copyString(_lex._stringValue, _lex._stringLength);
  int nameColumn = int(_lex._tokenColumn);
  lex();
  ImportStatement *imp = _astArena->make<ImportStatement>(_astArena, moduleName, nullptr);
  startAt(imp, start);
  if (!isFrom)
  {
    // A plain import is placed at the module string, and the alias column moves on if "as"
    // follows. For the "from" form both columns are those of the first imported item.
    imp->column = imp->aliasColumn = nameColumn;
    if (isIdentifier(_token, _lex, "as"))
    {
      lex();
      if (_token != TK_IDENTIFIER)
        error("expected 'identifier'");
      imp->moduleAlias = copyString(_lex._stringValue);
      imp->aliasColumn = int(_lex._tokenColumn);
      lex();
    }
    return endPrev(imp);
  }
  if (!isIdentifier(_token, _lex, "import"))
    error("expected 'import'");
  lex();
  imp->column = imp->aliasColumn = int(_lex._tokenColumn);
  // After a comma another item is required, so a trailing comma is an error.
  for (;;)
  {
    ImportSlot slot = {nullptr, nullptr, int(_lex._tokenLine), int(_lex._tokenColumn)};
    if (_token == '*')
      slot.name = "*";
    else if (_token == TK_IDENTIFIER)
      slot.name = copyString(_lex._stringValue);
    else
      error("expected 'identifier or *'");
    lex();
    if (isIdentifier(_token, _lex, "as"))
    {
      lex();
      if (_token != TK_IDENTIFIER)
        error("expected 'identifier'");
      if (strcmp(slot.name, "*") == 0)
        error("cannot rename *");
      slot.alias = copyString(_lex._stringValue);
      lex();
    }
    imp->slots.push_back(slot);
    if (_token != ',')
      break;
    lex();
  }
  return endPrev(imp);
}

// The top of the slot stack decides who owns the text: a null entry marks a place that takes no
// docstring, and a filled one already has its own. The reference handed back with the text goes to
// the list the parser's creator supplied.
void SQParser::attachDocstring(const char *text, size_t len)
{
  const char **slot = _docstringSlots.back();
  if (!slot)
    error("table docstrings are not supported");
  if (*slot)
    error("multiple docstrings in a single block");
  void *keep = nullptr;
  *slot = _host->internDocstring(text, len, &keep);
  _keptRefs->push_back(keep);
}

// Dispatches on the first token. Except for ';' itself, the terminator is mostly left to the
// caller, which checks it with checkStatementEnd() or its equivalent.
Statement *SQParser::parseStatement()
{
  NestingChecker nc(this);
  Pos start = tokStart();
  switch (_token)
  {
    case ';': {
      EmptyStatement *s = atTok(_astArena->make<EmptyStatement>());
      lex();
      return s;
    }
    case '{': {
      lex();
      Block *b = parseBlockBody(start);
      endAt(b, tokEnd()); // the closing brace
      expect('}');
      return b;
    }
    case TK_IF: return parseIf();
    case TK_WHILE: return parseWhile();
    case TK_DO: return parseDoWhile();
    case TK_FOR: return parseFor();
    case TK_FOREACH: return parseForeach();
    case TK_SWITCH: return parseSwitch();
    case TK_TRY: return parseTry();
    case TK_BREAK:
    case TK_CONTINUE: {
      Statement *s = _token == TK_BREAK ? static_cast<Statement *>(_astArena->make<BreakStatement>())
                                        : static_cast<Statement *>(_astArena->make<ContinueStatement>());
      atTok(s);
      lex();
      return s;
    }
    case TK_RETURN:
    case TK_YIELD: {
      bool isReturn = _token == TK_RETURN;
      Pos kwEnd = tokEnd();
      lex();
      // A line break right after the keyword means no value: "return", newline, "5" gives an empty
      // return and a separate statement 5. The keyword's end was saved beforehand for that case.
      Expr *arg = isEndOfStatement() ? nullptr : parseExpression(EC_EXPRESSION);
      TerminateStatement *s = isReturn ? static_cast<TerminateStatement *>(_astArena->make<ReturnStatement>(arg))
                                       : static_cast<TerminateStatement *>(_astArena->make<YieldStatement>(arg));
      startAt(s, start);
      if (arg)
        s->setEndFrom(arg);
      else
        s->setEnd(kwEnd.line, kwEnd.col);
      return s;
    }
    case TK_THROW: {
      lex();
      Expr *arg = parseExpression(EC_EXPRESSION);
      ThrowStatement *s = startAt(_astArena->make<ThrowStatement>(arg), start);
      s->setEndFrom(arg);
      return s;
    }
    case TK_LOCAL:
    case TK_LET: return parseLocalDecl(false);
    case TK_FUNCTION: return parseFunctionDecl(false, start, false);
    case TK_ASYNC:
      lex();
      if (_token != TK_FUNCTION)
        error("expected function");
      return parseFunctionDecl(false, start, true);
    case TK_CLASS: return parseClassDecl(false, start);
    case TK_CONST: return parseConstDecl(false, {-1, -1});
    case TK_ENUM: return parseEnumDecl(false, {-1, -1});
    case TK_GLOBAL:
      // The declaration receives the position of "global" as its start, so the prefix counts as
      // part of it.
      lex();
      if (_token == TK_CONST)
        return parseConstDecl(true, start);
      if (_token == TK_ENUM)
        return parseEnumDecl(true, start);
      error("global can be applied to const and enum only");
    case TK_DIRECTIVE: error("directives must be at the top of the file, before imports");
    case TK_DOCSTRING: {
      attachDocstring(_lex._stringValue, _lex._stringLength);
      // The text has gone to its slot, so an empty statement takes its place in the tree.
      EmptyStatement *s = atTok(_astArena->make<EmptyStatement>());
      lex();
      return s;
    }
    default: {
      Expr *e = parseExpression(EC_REGULAR);
      // Past the header, "import" parses as a plain name, and a string after it would yield a
      // vague end-of-statement error. This gives the real reason instead.
      if (e->op() == TO_ID && _token == TK_STRING_LITERAL)
      {
        const char *n = static_cast<Id *>(e)->name();
        if (strcmp(n, "import") == 0 || strcmp(n, "from") == 0)
          _ctx.error(e, "import statements must be at the top of the file, after directives");
      }
      ExprStatement *s = _astArena->make<ExprStatement>(e);
      s->setSpan(e, e);
      return s;
    }
  }
}

// block_body: statement* (up to '}', 'case' or 'default')
Block *SQParser::parseBlockBody(Pos start)
{
  NestingChecker nc(this);
  Block *b = startAt(_astArena->make<Block>(), start);
  // An empty block keeps this zero-width span; otherwise the end moves to the last consumed token.
  b->setEnd(start.line, start.col);
  uint32_t first = _listItems.size();
  while (_token != '}' && _token != TK_CASE && _token != TK_DEFAULT)
  {
    // At the end of the text this raises the missing brace error; without it the loop would keep
    // asking for statements.
    if (_token == 0)
      expect('}');
    _listItems.push_back(parseStatement());
    checkStatementEnd();
  }
  takeItems(_listItems, first, b->statements());
  if (!b->statements().empty())
    endPrev(b);
  return b;
}

Statement *SQParser::parseBlockOrStatement(bool &braced)
{
  NestingChecker nc(this);
  if (_token == '{')
  {
    braced = true;
    Pos start = tokStart();
    lex();
    Block *b = parseBlockBody(start);
    endAt(b, tokEnd()); // the closing brace
    expect('}');
    return b;
  }
  braced = false;
  Statement *s = parseStatement();
  // Eats the ';' of a body without braces, so that in "if (a) b(); else c()" the "else" is the
  // next token when parseIf() looks for it.
  if (_lastToken != '}' && _lastToken != ';')
    optionalSemicolon();
  // A body is a scope of its own: what a brace-less declaration declares
  // (and the block an `if` with a declared condition makes) stays inside a
  // block of that one statement. Any other body is kept bare, as its
  // wrapper would add nothing but memory.
  if (!s->isDeclaration() && s->op() != TO_BLOCK)
    return s;
  return Block::around(_astArena, s);
}

// if: 'if' '(' [local_decl [';']] expr ')' body ['else' body]
Statement *SQParser::parseIf()
{
  NestingChecker nc(this);
  Pos ifPos = tokStart();
  // Read before lex() while _lastToken is still the token before "if", so that an else-if chain
  // can be told apart.
  bool ifAfterElse = _lastToken == TK_ELSE;
  lex();
  expect('(');
  VarDecl *decl = nullptr;
  Expr *cond;
  if (_token == TK_LOCAL || _token == TK_LET)
  {
    Decl *d = parseLocalDecl(true);
    // The declaration's value is what gets tested, so functions, patterns and variables without an
    // initializer are refused.
    if (d->op() != TO_VAR || !static_cast<VarDecl *>(d)->initializer())
      error("Initialization required");
    decl = static_cast<VarDecl *>(d);
    if (_token == ';')
    {
      lex();
      cond = parseExpression(EC_IF);
    }
    else
    {
      // "if (local x = f())" tests x itself, through a new Id given the span of the declared name.
      // In "if (local x = f(); x > 3)" the second part is the condition.
      Id *id = Id::make(_astArena, nearName(decl->name()));
      id->setSpan(decl->nameId(), decl->nameId());
      cond = id;
    }
  }
  else
    cond = parseExpression(EC_IF);
  expect(')');
  checkBraceIndentationStyle();
  bool thenBraced;
  Statement *thenB = parseBlockOrStatement(thenBraced);
  Statement *elseB = nullptr;
  if (_token == TK_ELSE)
  {
    Pos elsePos = tokStart();
    int elseWidth = int(_lex._currentColumn - _lex._tokenColumn);
    lex();
    // Reports an "else" on a later line than its "if" and in a different column, when neither
    // branch has braces and no else-if chain is involved. Its position and width were saved, as
    // the current token is now the one after it.
    if (_token != '{' && !ifAfterElse && !thenBraced && elsePos.line != ifPos.line && elsePos.col != ifPos.col)
      _ctx.reportDiagnostic(DI_SUSPICIOUS_FORMATTING, elsePos.line, elsePos.col, elseWidth);
    checkBraceIndentationStyle();
    bool elseBraced;
    elseB = parseBlockOrStatement(elseBraced);
    checkSameLine("else");
  }
  else
    checkSameLine("then");
  const Node *last = elseB ? elseB : thenB;
  // Closing brackets and commas are exempt, since they belong to an enclosing construct and their
  // indentation says nothing about this body.
  if (_token != 0 && _token != '}' && _token != ']' && _token != ')' && _token != ',' &&
      _lex._tokenLine != last->lineEnd() && _lex._tokenColumn > ifPos.col)
    reportDiagnostic(DI_SUSPICIOUS_FORMATTING);
  IfStatement *s = startAt(_astArena->make<IfStatement>(cond, thenB, elseB), ifPos);
  s->setEndFrom(last);
  if (!decl)
    return s;
  // The declaration and the "if" share a block, so the name is visible in both branches and ends
  // with the statement.
  Block *b = _astArena->make<Block>();
  b->statements().reserve(_astArena, 2);
  b->addStatement(_astArena, decl);
  b->addStatement(_astArena, s);
  b->setSpan(decl, s);
  return b;
}

// while: 'while' '(' expr ')' body
Statement *SQParser::parseWhile()
{
  NestingChecker nc(this);
  Pos kw = tokStart();
  lex();
  expect('(');
  Expr *cond = parseExpression(EC_LOOP_CONDITION);
  expect(')');
  checkBraceIndentationStyle();
  bool braced;
  Statement *body = parseBlockOrStatement(braced);
  checkSameLine("while loop body");
  checkLoopIndentation(kw, body);
  WhileStatement *s = startAt(_astArena->make<WhileStatement>(cond, body), kw);
  s->setEndFrom(body);
  return s;
}

// do_while: 'do' body 'while' '(' expr ')'
Statement *SQParser::parseDoWhile()
{
  NestingChecker nc(this);
  Pos kw = tokStart();
  lex();
  checkBraceIndentationStyle();
  bool braced;
  Statement *body = parseBlockOrStatement(braced);
  expect(TK_WHILE);
  expect('(');
  Expr *cond = parseExpression(EC_LOOP_CONDITION);
  DoWhileStatement *s = startAt(_astArena->make<DoWhileStatement>(body, cond), kw);
  // Taken while ')' is still the current token, so the statement's span includes it.
  Pos e = tokEnd();
  s->setEnd(e.line, e.col);
  expect(')');
  return s;
}

// for: 'for' '(' [init] ';' [expr] ';' [comma_expr] ')' body
Statement *SQParser::parseFor()
{
  NestingChecker nc(this);
  Pos kw = tokStart();
  lex();
  expect('(');
  // Each of the three header parts may be empty and is then null, so "for (;;)" gives a loop with
  // no init, condition or step.
  Node *init = nullptr;
  if (_token == TK_LOCAL)
    init = parseLocalDecl(false);
  else if (_token != ';')
    init = parseCommaExpression(EC_REGULAR);
  expect(';');
  Expr *cond = _token == ';' ? nullptr : parseExpression(EC_LOOP_CONDITION);
  expect(';');
  Expr *mod = _token == ')' ? nullptr : parseCommaExpression(EC_REGULAR);
  expect(')');
  checkBraceIndentationStyle();
  bool braced;
  Statement *body = parseBlockOrStatement(braced);
  checkSameLine("for loop body");
  checkLoopIndentation(kw, body);
  ForStatement *s = startAt(_astArena->make<ForStatement>(init, cond, mod, body), kw);
  s->setEndFrom(body);
  return s;
}

// Turns a pattern into a plain loop variable and a declaration that unpacks it. For the first such
// loop, "foreach ({x, y} in list)" yields the value @FE_VAL0 and a prefix that destructures
// @FE_VAL0 into x and y. The counter keeps nested loops from sharing a name.
void SQParser::parseForeachDestructuring(VarDecl *&val, Statement *&bodyPrefix)
{
  NestingChecker nc(this);
  char name[32];
  snprintf(name, sizeof(name), "@FE_VAL%u", _foreachValueCounter++);
  // Made while the opening bracket is the current token, which gives the Id its start; its end is
  // moved to the closing bracket below.
  Id *id = makeId(name);
  bool isTable = _token == '{';
  Pos start = tokStart();
  lex();
  DestructuringDecl *d = startAt(_astArena->make<DestructuringDecl>(isTable ? DT_TABLE : DT_ARRAY), start);
  parseDestructuringMembers(d, false);
  Pos e = tokEnd();
  expect(isTable ? '}' : ']');
  d->setEnd(e.line, e.col);
  id->setEnd(e.line, e.col);
  // The same Id node serves as the pattern's source and as the loop variable's name, so a change
  // to it shows in both.
  d->setExpression(id);
  val = _astArena->make<VarDecl>(nullptr, id, false, false);
  val->setSpan(id, id);
  bodyPrefix = d;
}

// foreach: 'foreach' '(' [IDENT ','] (IDENT | pattern) 'in' expr ')' body
Statement *SQParser::parseForeach()
{
  NestingChecker nc(this);
  Pos kw = tokStart();
  lex();
  expect('(');
  VarDecl *key = nullptr, *val = nullptr;
  Statement *prefix = nullptr;
  if (_token == '{' || _token == '[')
    parseForeachDestructuring(val, prefix);
  else
  {
    // Whether this name is the key or the value is known only at the next token: a comma makes it
    // the key, otherwise it is the value and key stays null.
    Id *first = static_cast<Id *>(expect(TK_IDENTIFIER));
    VarDecl *firstDecl = _astArena->make<VarDecl>(nullptr, first, false, false);
    firstDecl->setSpan(first, first);
    if (_token == ',')
    {
      lex();
      key = firstDecl;
      if (_token == '{' || _token == '[')
        parseForeachDestructuring(val, prefix);
      else
      {
        Id *second = static_cast<Id *>(expect(TK_IDENTIFIER));
        if (strcmp(second->name(), first->name()) == 0)
          _ctx.error(second, "foreach() key and value names are the same: '%s'", second->name());
        val = _astArena->make<VarDecl>(nullptr, second, false, false);
        val->setSpan(second, second);
      }
    }
    else
      val = firstDecl;
  }
  expect(TK_IN);
  Expr *container = parseExpression(EC_EXPRESSION);
  expect(')');
  checkBraceIndentationStyle();
  bool braced;
  Statement *body = parseBlockOrStatement(braced);
  checkSameLine("foreach loop body");
  checkLoopIndentation(kw, body);
  if (prefix)
  {
    Block *b = _astArena->make<Block>();
    b->statements().reserve(_astArena, 2);
    b->addStatement(_astArena, prefix);
    // the destructured names are the body's locals: its statements keep a
    // scope of their own below them, braced or not
    b->addStatement(_astArena, body->op() == TO_BLOCK ? body : Block::around(_astArena, body));
    // The span is the body's alone, because the prefix comes from the loop header, outside it.
    b->setSpan(body, body);
    body = b;
  }
  ForeachStatement *s = startAt(_astArena->make<ForeachStatement>(key, val, container, body), kw);
  s->setEndFrom(body);
  return s;
}

// switch: 'switch' '(' expr ')' '{' ('case' expr ':' block_body)* ['default' ':' block_body] '}'
Statement *SQParser::parseSwitch()
{
  NestingChecker nc(this);
  Pos kw = tokStart();
  lex();
  expect('(');
  Expr *e = parseExpression(EC_SWITCH);
  expect(')');
  checkBraceIndentationStyle();
  expect('{');
  SwitchStatement *s = startAt(_astArena->make<SwitchStatement>(e), kw);
  // Cases come first and "default" can appear once, at the end: a "case" after the default body
  // stops that body and then fails at expect('}').
  while (_token == TK_CASE)
  {
    lex();
    Expr *v = parseExpression(EC_EXPRESSION);
    expect(':');
    checkBraceIndentationStyle();
    s->addCase(_astArena, v, parseBlockBody(tokStart()));
  }
  if (_token == TK_DEFAULT)
  {
    lex();
    expect(':');
    checkBraceIndentationStyle();
    s->addDefault(parseBlockBody(tokStart()));
  }
  Pos end = tokEnd();
  expect('}');
  s->setEnd(end.line, end.col);
  return s;
}

// try: 'try' stmt ('catch' '(' [IDENT] IDENT ')' stmt)+
Statement *SQParser::parseTry()
{
  NestingChecker nc(this);
  Pos kw = tokStart();
  lex();
  checkBraceIndentationStyle();
  Statement *body = parseStatement();
  TryStatement *t = startAt(_astArena->make<TryStatement>(body), kw);
  bool catchAll = false;
  // At least one catch clause is required, as the first pass runs before the loop condition is
  // tested.
  do
  {
    expect(TK_CATCH);
    // The flag was set by an earlier round, so whatever catch follows an untyped one is refused.
    if (catchAll)
      error("a catch-all clause '(e)' must be the last catch");
    expect('(');
    Id *first = static_cast<Id *>(expect(TK_IDENTIFIER));
    // One name is the variable, as in "catch (e)"; with two, as in "catch (T e)", the first turns
    // out to be the type.
    Id *type = nullptr, *var = first;
    if (_token == TK_IDENTIFIER)
    {
      type = first;
      var = static_cast<Id *>(expect(TK_IDENTIFIER));
      expect(')');
      // The new clause is not in the list yet, so it is compared with earlier ones alone. The test
      // is by text, since equal names may be separate copies.
      for (CatchClause &c : t->catches())
        if (c.exceptionType && strcmp(c.exceptionType->name(), type->name()) == 0)
          error("duplicate catch type '%s'", type->name());
    }
    else
    {
      expect(')');
      catchAll = true;
    }
    checkBraceIndentationStyle();
    Statement *cs = parseStatement();
    t->catches().push_back(_astArena, {type, var, cs});
  } while (_token == TK_CATCH);
  return endPrev(t);
}

} // namespace SQCompilation
