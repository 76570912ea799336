#include "ovd_projectPoll.h"

// The action thread ends before the queue goes, so nothing is queued while
// the undelivered messages are dropped.
OvdProjectPoll::~OvdProjectPoll()
{
  endActions();
  queue.clear();
}

void OvdProjectPoll::onTerminated()
{
  queue.terminated();
  setState(OV2_STATE_UNKNOWN, true);
}
