/*
 * Turns errors and diagnostics into finished messages and passes them to the host through emit.
 * The error overloads meet in vError, which reports, stores the message and throws; the
 * reportDiagnostic overloads meet in vReportDiagnostic, which first asks isDisabled and then
 * returns normally. Excerpts need the table of line starts, which findLine builds on its first
 * use. Suppression reads the comment store and remembers which of its lines were already searched
 * for file-wide marks.
 */
#include "compilationcontext.h"
#include "ast.h"

#include <algorithm>
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{

// Every formatted message is cut to this size, terminating zero included.
static constexpr int kMessageBufferSize = 2048;

SQCompilationContext::SQCompilationContext(CompilerHost *host, Arena *arena, const char *sourceName, const char *code,
  size_t codeSize, const Comments *comments, bool raiseError) :
  _sourceName(sourceName ? sourceName : ""),
  _host(host),
  _code(code),
  _codeSize(codeSize),
  _arena(arena),
  _raiseError(raiseError),
  _comments(comments)
{}

SQCompilationContext::~SQCompilationContext()
{
  // The allocator needs the block size again, so _numLines must still be the count the table was
  // allocated with.
  if (_lineStarts)
    _host->allocator()->free(_lineStarts, _numLines * sizeof(uint32_t));
}

void SQCompilationContext::buildLineTable()
{
  KVL_ASSERTF(_code != nullptr, "_code != NULL");
  size_t n = 1;
  // The last byte of the text is not examined, so a line feed there opens no further line: "a\nb"
  // has two lines, "a\n" has one.
  for (size_t i = 0; i + 1 < _codeSize; i++)
    if (_code[i] == '\n')
      n++;
  _lineStarts = static_cast<uint32_t *>(_host->allocator()->alloc(n * sizeof(uint32_t)));
  size_t k = 0;
  _lineStarts[k++] = 0;
  // This pass must use the same bounds and test as the counting pass, or it would write past the
  // table.
  for (size_t i = 0; i + 1 < _codeSize; i++)
    if (_code[i] == '\n')
      _lineStarts[k++] = uint32_t(i + 1);
  _numLines = n;
}

const char *SQCompilationContext::findLine(int64_t line)
{
  if (!_lineStarts)
  {
    if (!_code)
    {
      KVL_ASSERTF(_code != nullptr, "_code != NULL");
      return nullptr;
    }
    buildLineTable();
  }
  if (line < 1 || size_t(line) > _numLines)
    return nullptr;
  return _code + _lineStarts[line - 1];
}

static bool isExcerptBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string SQCompilationContext::buildExcerpt(int64_t line, int64_t column, int64_t width)
{
  std::string out;
  // Errors without a position pass line -1 and get an empty excerpt, which emit hands to the error
  // handler as null.
  if (line < 0 || !_code)
    return out;
  const char *end = _code + _codeSize;
  auto lineText = [&](const char *s) {
    const char *e = s;
    while (e < end && *e && *e != '\n' && *e != '\r')
      e++;
    return std::string(s, e);
  };
  // A neighbouring line is shown only when it holds something other than blanks; the reported line
  // is shown even when empty.
  auto hasContent = [&](const char *s) {
    for (; s < end && *s && *s != '\n'; s++)
      if (!isExcerptBlank(*s))
        return true;
    return false;
  };
  bool any = false;
  if (const char *prev = findLine(line - 1))
    if (hasContent(prev))
    {
      out += '\n';
      out += lineText(prev);
      any = true;
    }
  if (const char *cur = findLine(line))
  {
    // A position set by a #pos directive may lie far beyond the line's
    // text: the caret and its dashes stop at the line's end.
    std::string text = lineText(cur);
    int64_t len = int64_t(text.size());
    int64_t caret = column < 0 ? 0 : column > len ? len : column;
    out += '\n';
    out += text;
    out += '\n';
    out.append(size_t(caret), ' ');
    out += '^';
    // The caret stands for the first column of the width, so width - 1 dashes follow, cut at the
    // end of the text. With 10 characters, column 9 and width 5 give min(4, 1) = 1 dash.
    if (width > 1)
      out.append(size_t(std::min(width - 1, len - caret)), '-');
    any = true;
  }
  if (const char *next = findLine(line + 1))
    if (hasContent(next))
    {
      out += '\n';
      out += lineText(next);
      any = true;
    }
  if (any)
    out += "\n\n";
  return out;
}

void SQCompilationContext::emit(const char *message, int64_t line, int64_t column, int64_t width, int id, const char *textId,
  int severity)
{
  std::string excerpt = buildExcerpt(line, column, width);
  // The diagnostic callback runs whatever _raiseError says; only the error handler below depends
  // on it. The message belongs to the caller's local string, so a host that keeps it must copy it.
  _host->diagnosticCallback({id, textId, line, column, width, message, _sourceName, severity == 2});
  if (_raiseError)
    _host->compilerErrorHandler(severity, message, _sourceName, line, column, excerpt.empty() ? nullptr : excerpt.c_str());
}

void SQCompilationContext::vError(int64_t line, int64_t column, int64_t width, const char *fmt, va_list args)
{
  char text[kMessageBufferSize];
  vsnprintf(text, sizeof(text), fmt, args);
  std::string message = "ERROR: ";
  message += text;
  // The prefix is added after the text was formatted, so the sum can exceed the limit again and is
  // cut a second time.
  if (message.size() >= size_t(kMessageBufferSize))
    message.resize(kMessageBufferSize - 1);
  // Reporting and storing come before the throw, since nothing after it in this method runs.
  emit(message.c_str(), line, column, width, -1, "", 2);
  _host->setLastError(message.c_str());
  throw CompilerError();
}

void SQCompilationContext::error(int64_t line, int64_t column, int64_t width, const char *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  vError(line, column, width, fmt, a);
}

void SQCompilationContext::error(const char *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  vError(-1, -1, 0, fmt, a);
}

void SQCompilationContext::error(const Node *n, const char *fmt, ...)
{
  int64_t line, column, width;
  nodePosition(n, line, column, width);
  va_list a;
  va_start(a, fmt);
  vError(line, column, width, fmt, a);
}

void SQCompilationContext::nodePosition(const Node *n, int64_t &line, int64_t &column, int64_t &width)
{
  line = n->lineStart();
  column = n->columnStart();
  // A node that spans several lines is marked with the caret alone, because the difference of its
  // columns would mix two lines.
  width = n->lineStart() != n->lineEnd() ? 1 : n->columnEnd() - n->columnStart();
  if (width < 1)
    width = 1;
}

void SQCompilationContext::vReportDiagnostic(int diagId, int64_t line, int64_t column, int64_t width, va_list args)
{
  KVL_ASSERTF(diagId < DI_NUM_OF_DIAGNOSTICS, "diagId < DI_NUM_OF_DIAGNOSTICS");
  // The range test has to come before isDisabled, which indexes the table with diagId unchecked.
  if (diagId < 0 || diagId >= DI_NUM_OF_DIAGNOSTICS || isDisabled(diagId, line, column))
    return;
  const DiagnosticDescriptor &d = diagnosticDescriptors[diagId];
  char buf[kMessageBufferSize];
  std::string message;
  snprintf(buf, sizeof(buf), "%s: ", severityName(d.kind));
  message += buf;
  // Rows with a positive id get a code such as "w12 (text-id) " before their text, the same letter
  // and number that a suppressing comment names; other rows go without.
  if (d.id > 0)
  {
    snprintf(buf, sizeof(buf), "%c%d (%s) ", severityLetter(d.kind), d.id, d.textId);
    message += buf;
  }
  vsnprintf(buf, sizeof(buf), d.format, args);
  message += buf;
  emit(message.c_str(), line, column, width, d.id, d.textId, d.kind == DK_HINT ? 0 : 1);
}

void SQCompilationContext::reportDiagnostic(int diagId, int64_t line, int64_t column, int64_t width, ...)
{
  va_list a;
  va_start(a, width);
  vReportDiagnostic(diagId, line, column, width, a);
  va_end(a);
}

void SQCompilationContext::reportDiagnostic(int diagId, const Node *n, ...)
{
  int64_t line, column, width;
  nodePosition(n, line, column, width);
  va_list a;
  va_start(a, n);
  vReportDiagnostic(diagId, line, column, width, a);
  va_end(a);
}

// A suppression token counts only as a whole word: "-w2280" must not switch
// off w228, nor "-declared-never-used-x" the row "declared-never-used".
static bool isTokenChar(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
}

static bool containsToken(const char *text, const char *token)
{
  size_t tl = strlen(token);
  // The search goes on after a rejected match, so "-w2280 -w228" still yields the token "-w228" at
  // its second place.
  for (const char *p = strstr(text, token); p; p = strstr(p + 1, token))
  {
    // A dash in front is accepted although it is a token character, so "--w228" counts as "-w228",
    // while "x-w228" does not.
    bool startOk = p == text || !isTokenChar(p[-1]) || p[-1] == '-';
    if (startOk && !isTokenChar(p[tl]))
      return true;
  }
  return false;
}

static bool anyCommentHas(const Comments::LineCommentsList &list, const char *a, const char *b)
{
  for (const CommentData &c : list)
    if (containsToken(c.text, a) || (b && containsToken(c.text, b)))
      return true;
  return false;
}

// Checks from the narrowest cost upwards: the row's own flag, then the comments on the reported
// line, then the file-wide marks. Either the letter with the number or the text id will do, as in
// "-w12" or "-text-id".
bool SQCompilationContext::isDisabled(int diagId, int64_t line, int64_t column) const
{
  const DiagnosticDescriptor &d = diagnosticDescriptors[diagId];
  if (d.disabled)
    return true;
  if (!_comments)
    return false;
  char byId[64], byText[128];
  snprintf(byId, sizeof(byId), "-%c%d", severityLetter(d.kind), d.id);
  snprintf(byText, sizeof(byText), "-%s", d.textId);
  // Positions may lie outside the stored lines, for instance -1, so the range is tested before
  // lineComments, which asserts it.
  if (!_comments->commentsList().empty() && line >= 1 && size_t(line) <= _comments->commentsList().size())
    if (anyCommentHas(_comments->lineComments(line), byId, byText))
      return true;
  snprintf(byId, sizeof(byId), "-file:%c%d", severityLetter(d.kind), d.id);
  snprintf(byText, sizeof(byText), "-file:%s", d.textId);
  return fileCommentHas(byId, byText);
}

// Lines before the newest are searched once and their "-file:" texts kept; the newest may still
// gain comments, so it is read afresh each time. With 5 lines open, the scan covers entries 0 to
// 3, stops with the counter at 4, and entry 4 is read through back(). The kept pointers survive
// growth of the lists, because the characters live in blocks of their own.
bool SQCompilationContext::fileCommentHas(const char *byId, const char *byText) const
{
  const auto &lines = _comments->commentsList();
  for (; _fileLinesScanned + 1 < lines.size(); _fileLinesScanned++)
    for (const CommentData &c : lines[_fileLinesScanned])
      if (strstr(c.text, "-file:"))
        _fileComments.push_back(c.text);
  for (const char *text : _fileComments)
    if (containsToken(text, byId) || containsToken(text, byText))
      return true;
  return !lines.empty() && anyCommentHas(lines.back(), byId, byText);
}

bool SQCompilationContext::isRequireResolutionSkipped(int64_t line) const
{
  if (!_comments || _comments->commentsList().empty() || line < 1 || size_t(line) > _comments->commentsList().size())
    return false;
  for (const CommentData &c : _comments->lineComments(line))
    if (strstr(c.text, "-skip-require"))
      return true;
  return false;
}

void checkTrailingSpaces(CompilerHost *host, const char *sourceName, const char *code, size_t codeSize)
{
  Arena arena(host->allocator(), "tmp");
  // The context gets no comment store, so no comment can suppress this report; only the row's
  // disabled flag can.
  SQCompilationContext ctx(host, &arena, sourceName, code, codeSize, nullptr, true);
  int64_t line = 1, column = 0;
  for (size_t i = 0; i + 1 < codeSize; i++)
  {
    char c = code[i], n = code[i + 1];
    // Only the last blank of a run has a line end behind it, so a run is reported once, at that
    // blank's zero-based column. A carriage return counts as a line end.
    if ((c == ' ' || c == '\t') && (n == 0 || n == '\n' || n == '\r'))
      ctx.reportDiagnostic(DI_SPACE_AT_EOL, line, column, 1);
    if (c == '\n')
    {
      line++;
      column = 0;
    }
    else
      column++;
  }
}

} // namespace SQCompilation
