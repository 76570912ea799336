/*
 * Records a request's outcome as its bytes or its error code.
 */
#include "http_simple_cb.h"

namespace bootrel
{
bool OvHttpSimpleCb::isAlive(const char *)
{
  finished.reset();
  return true;
}

void OvHttpSimpleCb::onAnswer(const char *, const OvBytes &bytes)
{
  // No copy when the bytes already are the caller's buffer.
  if (&bytes != &answer)
    answer = bytes;
  success = true;
}

void OvHttpSimpleCb::onError(const char *, int code)
{
  lastError = code;
  success = false;
}
} // namespace bootrel
