// Scope guard of the parser's nesting depth; internal to the parser files.
#pragma once

#include "parser.h"

namespace SQCompilation
{

class SQParser::NestingChecker
{
public:
  explicit NestingChecker(SQParser *p, uint32_t levels = 1) : _p(p), _levels(levels)
  {
    if (p->_depth > kMaxNestingDepth)
      p->error("AST too big. Consider simplifying it");
    p->_depth += levels;
  }
  ~NestingChecker() { _p->_depth -= _levels; }
  // One more level for an operator of a chain.
  void inc()
  {
    if (_p->_depth + 1 > kMaxNestingDepth)
      _p->error("AST too big. Consider simplifying it");
    _p->_depth++;
    _levels++;
  }

private:
  SQParser *_p;
  uint32_t _levels;
};

} // namespace SQCompilation
