/*
 * Numbers the steps by name from 1, before and after apart; a 17th name gets 0.
 */
#include "deploy_observer.h"

#include <string.h>

namespace bootrel
{
unsigned DeploySteps::count(const char *step, bool done)
{
  for (Seen &s : seen)
  {
    if (!s.step)
      s.step = step;
    if (strcmp(s.step, step) == 0)
      return done ? ++s.after : ++s.before;
  }
  return 0;
}
} // namespace bootrel
