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

// Makers of the action `A` of `kind` for `enter`: the plain HTTP action, and
// the one that may fall back to the kind's hosts and address.
template <class A>
auto ov_plain_maker(OvSession *session, const OvActionKind &kind)
{
  return [session, &kind](IOvmira2Cb *cb, bool) { return new A(session, kind.urlId, kind.actionId, cb); };
}

template <class A>
auto ov_fallback_maker(OvSession *session, const OvActionKind &kind)
{
  return [session, &kind](IOvmira2Cb *cb, bool with_address) {
    return new A(session, kind.urlId, kind.actionId, cb, kind.group, with_address);
  };
}

// A synchronous call's result object `T` to `out` on status 0, else (or
// when there is no `out`) released. `result` is read after the call that
// fills it has run, whatever order the arguments are evaluated in.
template <class T, class I>
uint32_t ov_hand_result(uint32_t code, void *const &result, I **out)
{
  T *object = static_cast<T *>(result);
  if (code == OV_ST_OK && out)
    *out = object;
  else if (object)
    object->release();
  return code;
}

// The text of a synchronous call's OvSessionString into `out` on status 0;
// the result is released either way.
uint32_t ov_copy_text(uint32_t code, void *const &result, std::string &out);
// The OvSessionString to `out` on status 0, else released.
inline uint32_t ov_hand_text(uint32_t code, void *const &result, IOvmira2String **out)
{
  return ov_hand_result<OvSessionString>(code, result, out);
}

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
  // The handle names its action before the request starts: the callback may
  // run, and its owner free the handle, before the request's start returns.
  // A start that fails leaves the handle as it was (no callback runs then).
  void *const handedBefore = handle ? handle->action : nullptr;
  if (handle)
    handle->action = action;
  if (!build(action))
  {
    if (handle)
      handle->action = handedBefore;
    // 0xffff, or the status of an action that finished before it could
    // send anything (the Tencent login without its proxy).
    const uint32_t code = action->status;
    emptySlot(kind.urlId, action);
    AsyncAction::destroy(action);
    return code;
  }
  if (handle)
  {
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

