// The engine exception: thrown only by the stream layer (and caught by the
// program entry). It carries a kind code, a static description and the call
// stack of the throwing thread.
#pragma once

#include <stdint.h>

class KorvelException
{
public:
  static constexpr int CALL_STACK_DEPTH = 32;

  // `description` must be a static text: it is never copied or freed.
  KorvelException(int code, const char *description);
  virtual ~KorvelException() = default;

  int32_t code;
  const char *description;
  void *callStack[CALL_STACK_DEPTH];
};
