// One compiler run's sink for errors, warnings and hints. It knows the source
// text and name, formats messages, builds the excerpt with a caret under the
// reported column, routes everything to the host and answers whether a
// diagnostic is switched off or suppressed by a comment.
#pragma once

#include "arena.h"
#include "comments.h"
#include "compilerhost.h"
#include "diagnostics.h"

#include <stdarg.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace SQCompilation
{

class Node;

// Thrown after the first error was reported and stored, to unwind to the
// entry point of the parser or the code generator.
struct CompilerError
{
};

class SQCompilationContext
{
public:
  // Texts are not owned; code may be null for runs without source text.
  SQCompilationContext(CompilerHost *host, Arena *arena, const char *sourceName, const char *code, size_t codeSize,
    const Comments *comments, bool raiseError);
  ~SQCompilationContext();
  SQCompilationContext(const SQCompilationContext &) = delete;
  SQCompilationContext &operator=(const SQCompilationContext &) = delete;

  [[noreturn]] void error(int64_t line, int64_t column, int64_t width, const char *fmt, ...) __attribute__((format(printf, 5, 6)));
  [[noreturn]] void error(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void error(const Node *n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  [[noreturn]] void vError(int64_t line, int64_t column, int64_t width, const char *fmt, va_list args);

  void reportDiagnostic(int diagId, int64_t line, int64_t column, int64_t width, ...);
  void reportDiagnostic(int diagId, const Node *n, ...);
  void vReportDiagnostic(int diagId, int64_t line, int64_t column, int64_t width, va_list args);

  bool isDisabled(int diagId, int64_t line, int64_t column) const;
  bool isRequireResolutionSkipped(int64_t line) const;

  // Start of line (first line 1) in the source text, or null.
  const char *findLine(int64_t line);
  std::string buildExcerpt(int64_t line, int64_t column, int64_t width);

  CompilerHost *getHost() const { return _host; }
  Arena *getArena() const { return _arena; }
  const char *sourceName() const { return _sourceName; }
  const char *code() const { return _code; }
  size_t codeSize() const { return _codeSize; }
  const Comments *comments() const { return _comments; }

  static void nodePosition(const Node *n, int64_t &line, int64_t &column, int64_t &width);

private:
  void emit(const char *message, int64_t line, int64_t column, int64_t width, int id, const char *textId, int severity);
  void buildLineTable();

  const char *_sourceName;
  CompilerHost *_host;
  const char *_code;
  size_t _codeSize;
  Arena *_arena;
  bool _raiseError;
  uint32_t *_lineStarts = nullptr;
  size_t _numLines = 0;
  const Comments *_comments;
  // The texts of the comments that hold "-file:" on the lines before
  // _fileLinesScanned: the lines behind the last one no longer change while
  // the lexer fills the store, so each is searched once.
  mutable std::vector<const char *> _fileComments;
  mutable size_t _fileLinesScanned = 0;

  bool fileCommentHas(const char *byId, const char *byText) const;
};

// Reports "space-at-eol" for each blank that ends a line of the text.
void checkTrailingSpaces(CompilerHost *host, const char *sourceName, const char *code, size_t codeSize);

} // namespace SQCompilation
