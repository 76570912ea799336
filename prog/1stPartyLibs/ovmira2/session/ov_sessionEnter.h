// The entry protocol every entry method of the session runs (`enter`):
// reap finished actions; under the lock refuse a busy kind (1) or a kind
// that needs a login nobody has (4), else make the action and store it in
// its slot; then, outside the lock, build and start its request (0xffff, no
// callback, when it does not start) and either hand the running action to
// the caller's handle (0) or wait for it and answer its status. Internal to
// the session's sources.
#pragma once

#include "ov_sessionAction.h"

inline bool ov_given(const char *text) { return text && *text; }
inline std::string ov_text_of(const char *text) { return text ? text : ""; }

// The text of a synchronous call's OvSessionString into `out` on status 0;
// the result is released either way. `result` is read after the call that
// fills it has run, whatever order the arguments are evaluated in.
uint32_t ov_copy_text(uint32_t code, void *const &result, std::string &out);
// The OvSessionString to `out` on status 0, else released.
uint32_t ov_hand_text(uint32_t code, void *const &result, IOvmira2String **out);

template <class Make, class Build>
uint32_t OvSession::enter(const OvActionKind &kind, OvAsyncHandle *handle, void **result, Make make, Build build)
{
  reapActions();
  IOvmira2Cb *cb = handle ? handle->callback : nullptr;
  AsyncAction *action = nullptr;
  {
    OvCritSecGuard guard(lock);
    if (actions[kind.urlId])
      return OV_ST_BUSY;
    if (kind.needsLogin && !(state & 1))
      return OV_ST_NEED_LOGIN;
    action = make(cb, fallbackAllowed(kind.group));
    action->asyncCall = handle != nullptr;
    action->holders++;
    actions[kind.urlId] = action;
  }
  action->resetDone();
  if (!build(action))
  {
    // 0xffff, or the status of an action that finished before it could
    // send anything (the Tencent login without its proxy).
    const uint32_t code = action->status;
    emptySlot(kind.urlId, action);
    AsyncAction::destroy(action);
    return code;
  }
  if (handle)
  {
    handle->action = action;
    action->holders--;
    return OV_ST_OK;
  }
  action->done.wait(OV_WAIT_INFINITE);
  emptySlot(kind.urlId, action);
  const uint32_t code = action->status;
  if (result)
    *result = action->result;
  AsyncAction::destroy(action);
  return code;
}

