// The process-wide table of compiler warnings and hints. A pass reports a row
// by its index (DiagnosticsId) with the arguments of the row's format; errors
// are not rows, they end the compilation through the context's error path.
#pragma once

#include <stdint.h>

namespace SQCompilation
{

enum DiagnosticKind : uint8_t
{
  DK_HINT = 0,
  DK_WARNING = 1,
};

enum DiagnosticCategory : uint8_t
{
  DC_WHITESPACE = 0,
  DC_SYNTAX = 1,
  DC_ANALYSIS = 2,
};

struct DiagnosticDescriptor
{
  const char *format;
  DiagnosticKind kind;
  DiagnosticCategory category;
  int id;
  const char *textId;
  bool disabled;
};

enum DiagnosticsId : int
{
#define DEF_DIAGNOSTIC(ident, kind, cat, num, textId, fmt) DI_##ident,
#include "diagnostics.inc"
#undef DEF_DIAGNOSTIC
  DI_NUM_OF_DIAGNOSTICS
};

extern DiagnosticDescriptor diagnosticDescriptors[DI_NUM_OF_DIAGNOSTICS];

inline char severityLetter(DiagnosticKind k) { return k == DK_HINT ? 'h' : 'w'; }
inline const char *severityName(DiagnosticKind k) { return k == DK_HINT ? "HINT" : "WARNING"; }

// Switches the syntax and whitespace warnings (categories 0 and 1) on or off
// for every VM of the process.
void enableSyntaxWarnings(bool on);

} // namespace SQCompilation
