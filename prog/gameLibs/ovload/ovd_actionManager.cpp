/*
 * Runs a project's actions one after another on a thread of its own, with one slot for the action
 * that waits and one for the action that runs. setAction fills the waiting slot and signals the
 * running action to stop; the thread then moves the waiting action over, prepares it, runs it and
 * deletes it. The lock covers changes to both slots and the deletion at the end of a run. Calls
 * forwarded to the running action are dropped, or answer false or null, when nothing runs.
 */
#include "ovd_download.h"
#include "ovd_project.h"

#include <ov_log.h>

#include <string>

OvdProject::ActionManager::ActionManager(OvdProject *owner) :
  OvBetterThread((owner->name + " action manager").c_str()), project(owner)
{}

// The thread has to leave its loop before the slots are deleted: its own event ends the loop,
// stop() signals the running action, and the wait lasts until that action returns.
OvdProject::ActionManager::~ActionManager()
{
  stopEvent.set();
  stop();
  waitDone(OV_WAIT_INFINITE);
  delete current.load();
  delete pending;
}

void OvdProject::ActionManager::run()
{
  while (!stopEvent.isSet())
  {
    if (wakeEvent.waitWith(stopEvent, OV_WAIT_INFINITE) != 0)
      break;
    // Reset before the slot is read: an action set after this wakes the loop again, while a later
    // reset could lose its signal.
    wakeEvent.reset();
    Action *action;
    {
      // Both slots change under one lock, so a stop finds the action in one or the other.
      OvCritSecGuard guard(lock);
      action = pending;
      current = action;
      pending = nullptr;
    }
    // stopCurrent also wakes the loop, possibly with nothing waiting.
    if (!action)
      continue;
    ov_log("Going to action \"%s\"", action->name.c_str());
    if (action->prepare())
    {
      action->run();
      ov_log("Delete complete action \"%s\"", action->name.c_str());
    }
    else
    {
      // A preparation a stop cut short found nothing wrong.
      if (!action->stopEvent.isSet())
        project->repeatError(OV2_ERROR_OVP);
      ov_log("Delete uninited action \"%s\"", action->name.c_str());
      project->onTerminated();
    }
    OvCritSecGuard guard(lock);
    current = nullptr;
    delete action;
  }
}

// The caller holds the lock.
void OvdProject::ActionManager::cancelPendingLocked()
{
  if (!pending)
    return;
  ov_log("Pending action \"%s\" cancelled before run", pending->name.c_str());
  delete pending;
  pending = nullptr;
}

void OvdProject::ActionManager::cancelPending()
{
  OvCritSecGuard guard(lock);
  cancelPendingLocked();
}

// Takes ownership, and the newest action wins: with A running and B waiting, setting C deletes B
// unrun and signals A, and C starts once A returns.
void OvdProject::ActionManager::setAction(Action *action)
{
  OvCritSecGuard guard(lock);
  cancelPendingLocked();
  pending = action;
  if (Action *action = current)
    action->stopEvent.set();
  wakeEvent.set();
}

// Signals the running action without waiting for it to finish.
void OvdProject::ActionManager::stop()
{
  OvCritSecGuard guard(lock);
  cancelPendingLocked();
  if (Action *action = current)
    action->stopEvent.set();
}

// Leaves a waiting action in place; true means that none was waiting.
bool OvdProject::ActionManager::stopCurrent()
{
  OvCritSecGuard guard(lock);
  if (Action *action = current)
  {
    action->stopEvent.set();
    wakeEvent.set();
  }
  return pending == nullptr;
}

OvdProject::Action *OvdProject::ActionManager::queryRunning(int kind)
{
  OvCritSecGuard guard(lock);
  Action *action = current;
  return action ? static_cast<Action *>(action->rtti(kind)) : nullptr;
}

void OvdProject::ActionManager::pause()
{
  OvCritSecGuard guard(lock);
  if (Action *action = current)
    action->pause();
}

void OvdProject::ActionManager::resume()
{
  OvCritSecGuard guard(lock);
  if (Action *action = current)
    action->resume();
}

bool OvdProject::ActionManager::isPaused()
{
  OvCritSecGuard guard(lock);
  Action *action = current;
  return action && action->isPaused();
}

void OvdProject::ActionManager::setPackPriority(const std::string &pack, int32_t priority)
{
  OvCritSecGuard guard(lock);
  if (Action *action = current)
    action->setPackPriority(pack, priority);
}

// Without the lock: the running action only sets an event here.
void OvdProject::ActionManager::confirm()
{
  if (Action *action = current)
    action->confirm();
}

// On false, status is left as it was.
bool OvdProject::ActionManager::getNetStatus(OvdNetStatus *status)
{
  OvCritSecGuard guard(lock);
  Action *action = current;
  auto *download = action ? static_cast<Download *>(action->rtti(OvdRtti::KIND_DOWNLOAD)) : nullptr;
  if (!download)
    return false;
  download->getNetStatus(status);
  return true;
}

IOvmira2DownloaderPeers *OvdProject::ActionManager::getPeers()
{
  OvCritSecGuard guard(lock);
  Action *action = current;
  auto *download = action ? static_cast<Download *>(action->rtti(OvdRtti::KIND_DOWNLOAD)) : nullptr;
  return download ? download->getPeers() : nullptr;
}

void OvdProject::ActionManager::forcePeers(const std::set<std::pair<std::string, int32_t>> &peers)
{
  OvCritSecGuard guard(lock);
  if (Action *action = current)
    action->addForcedPeers(peers);
}
