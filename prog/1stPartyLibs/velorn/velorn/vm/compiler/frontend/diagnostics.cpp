/*
 * Expands diagnostics.inc into the table in the same order as the enum, so a DI_ value is its
 * row's index, and lets the disabled flags be switched by category.
 */
#include "diagnostics.h"

namespace SQCompilation
{

DiagnosticDescriptor diagnosticDescriptors[DI_NUM_OF_DIAGNOSTICS] = {
#define DEF_DIAGNOSTIC(ident, kind, cat, num, textId, fmt) {fmt, kind, cat, num, textId, false},
#include "diagnostics.inc"
#undef DEF_DIAGNOSTIC
};

void enableSyntaxWarnings(bool on)
{
  for (DiagnosticDescriptor &d : diagnosticDescriptors)
    if (d.kind == DK_WARNING && d.category != DC_ANALYSIS)
      d.disabled = !on;
}

} // namespace SQCompilation
