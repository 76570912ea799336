// Entry points shared by the libFuzzer targets of the session's answer
// handlers (../fuzz) and by the test that replays their saved corpora. Each
// hands one answer body to a fresh action, as the HTTP layer would on its
// request thread, and traps when a property of the outcome fails.
#pragma once

#include "ov_itemAction.h"
#include "ov_loginAction.h"
#include "ov_tokenAction.h"
#include "ov_versionAction.h"

#include <stddef.h>
#include <stdint.h>

// Feeds one arbitrary answer body to the session's action classes and traps when the outcome
// breaks a rule. The entry functions share the session from fuzz_session(), create an action on
// the heap, and take it through resetDone, onAnswer and onFinish before destroying it. Actions
// without a result object go through fuzz_answer, which hands back only the status; the others are
// driven step by step so that their result can be checked and released first. The check uses a
// trap and not assert, so it also works in builds that define NDEBUG.
#define OV_SESSION_FUZZ_CHECK(cond) \
  do                                \
  {                                 \
    if (!(cond))                    \
      __builtin_trap();             \
  } while (0)

// The session is made on first use and kept, so login state left by one input is still there for
// the next.
inline OvSession *fuzz_session()
{
  // One session for the whole run, asking for meta values too.
  static OvSession *session = [] {
    OvSession *s = new OvSession("ovfuzz", "vantorra", 7, "distr");
    s->setIntParam(37, 1);
    return s;
  }();
  return session;
}

// Answers the action as the HTTP layer does: the body, then the end.
template <class A>
uint32_t fuzz_answer(A *action, const uint8_t *data, size_t size)
{
  // The order matters: the done state is reset before the answer arrives, and onFinish closes the
  // request after the body.
  action->resetDone();
  action->onAnswer("fuzz", OvBytes(data, data + size));
  action->onFinish("fuzz");
  // Copied out before destroy, after which the action must not be touched.
  const uint32_t status = action->status;
  OvSession::AsyncAction::destroy(action);
  return status;
}

// Three codes are accepted outright; any other must appear in the table of JSON status words. A
// handler that let an arbitrary number through as its status would trap in the callers.
inline bool fuzz_known_status(uint32_t status)
{
  if (status == OV_ST_FAIL || status == OV_ST_BRUTEFORCE || status == OV_ST_PSN_RESTRICTED)
    return true;
  for (const OvStatusWord &row : ov_json_status_words)
    if (row.code == status)
      return true;
  return false;
}

inline void fuzz_login_answer(const uint8_t *data, size_t size)
{
  OvSession *s = fuzz_session();
  auto *login = new OvSession::LoginAction(s, 0, 1, nullptr, OvFallbackGroup::None, false);
  // Turns on the refusal of restricted accounts, so that this path is fuzzed as well.
  login->checkPsnRestricted = true;
  const uint32_t status = fuzz_answer(login, data, size);
  OV_SESSION_FUZZ_CHECK(fuzz_known_status(status));
  // Checked before the token login below, which works on the same session and clears the login bit
  // when it is refused.
  if (status == OV_ST_OK)
    OV_SESSION_FUZZ_CHECK(s->getState() & 1);
  OV_SESSION_FUZZ_CHECK(fuzz_known_status(
    fuzz_answer(new OvSession::TokenLoginAction(s, 13, 18, nullptr, OvFallbackGroup::None, false), data, size)));
}

inline void fuzz_token_answer(const uint8_t *data, size_t size)
{
  OvSession *s = fuzz_session();
  OV_SESSION_FUZZ_CHECK(fuzz_known_status(
    fuzz_answer(new OvSession::RenewTokenAction(s, 7, 12, nullptr, OvFallbackGroup::None, false), data, size)));
  OV_SESSION_FUZZ_CHECK(fuzz_known_status(
    fuzz_answer(new OvSession::RenewJwtAction(s, 42, 44, nullptr, OvFallbackGroup::None, false), data, size)));
  // Driven by hand because fuzz_answer would destroy the action without looking at its result.
  auto *stoken = new OvSession::GetStokenAction(s, 17, 22, nullptr);
  stoken->resetDone();
  stoken->onAnswer("fuzz", OvBytes(data, data + size));
  stoken->onFinish("fuzz");
  // A text comes only with success, and never empty.
  auto *text = static_cast<OvSessionString *>(stoken->result);
  // Compares both directions: success without a text fails, and so does a text with any other
  // status.
  OV_SESSION_FUZZ_CHECK((stoken->status == OV_ST_OK) == (text != nullptr));
  if (text)
  {
    OV_SESSION_FUZZ_CHECK(text->length() > 0);
    // The result carries its own reference, separate from the action, and is given back before the
    // action is destroyed.
    static_cast<IOvmira2String *>(text)->release();
  }
  OvSession::AsyncAction::destroy(stoken);
}

inline void fuzz_item_answer(const uint8_t *data, size_t size)
{
  OvSession *s = fuzz_session();
  auto *info = new OvSession::ItemInfoAction(s, 8, 13, nullptr, OvFallbackGroup::None, false);
  info->resetDone();
  info->onAnswer("fuzz", OvBytes(data, data + size));
  info->onFinish("fuzz");
  // As with the short token, a result must exist exactly when the status is success.
  OV_SESSION_FUZZ_CHECK((info->status == OV_ST_OK) == (info->result != nullptr));
  if (info->result)
    static_cast<OvItemInfo *>(info->result)->release();
  OvSession::AsyncAction::destroy(info);

  // Created without item names, so whatever items the body lists, none may turn up in the result.
  auto *many = new OvSession::MultiItemInfoAction(s, 9, 14, nullptr);
  many->resetDone();
  many->onAnswer("fuzz", OvBytes(data, data + size));
  many->onFinish("fuzz");
  if (many->result)
  {
    IOvmira2ItemsInfo *items = static_cast<OvItemsInfo *>(many->result);
    OV_SESSION_FUZZ_CHECK(items->count() == 0); // nothing was asked for
    items->release();
  }
  OvSession::AsyncAction::destroy(many);
}

inline void fuzz_purchase_answer(const uint8_t *data, size_t size)
{
  OvSession *s = fuzz_session();
  // No property is checked here; the run looks for crashes and memory errors while the answer is
  // parsed and its result released.
  auto *counts = new OvSession::MultiPurchCountAction(s, 10, 15, nullptr);
  counts->resetDone();
  counts->onAnswer("fuzz", OvBytes(data, data + size));
  counts->onFinish("fuzz");
  if (counts->result)
    static_cast<OvItemPurchases *>(counts->result)->release();
  OvSession::AsyncAction::destroy(counts);
  OV_SESSION_FUZZ_CHECK(fuzz_known_status(
    fuzz_answer(new OvSession::PurchaseAction(s, 6, 11, nullptr, OvFallbackGroup::None, false), data, size)));
  // The result is optional whatever the status, so it is released only if present.
  auto *store = new OvSession::StorePurchaseAction(s, 49, 50, nullptr, OvFallbackGroup::None, false);
  store->resetDone();
  store->onAnswer("fuzz", OvBytes(data, data + size));
  store->onFinish("fuzz");
  if (store->result)
    static_cast<GooglePurchaseInfo *>(store->result)->release();
  OvSession::AsyncAction::destroy(store);
}

inline void fuzz_version_answer(const uint8_t *data, size_t size)
{
  OvSession *s = fuzz_session();
  // Kept as a constant because the checks below compare the results with the same bytes the
  // actions received.
  const OvBytes body(data, data + size);
  auto *version = new OvSession::GetVersionAction(s, 22, 26, nullptr, OvFallbackGroup::None, false);
  version->resetDone();
  version->onAnswer("fuzz", body);
  version->onFinish("fuzz");
  if (version->result)
  {
    // Only a short printable text reaches the caller as a version.
    OV_SESSION_FUZZ_CHECK(version->status == OV_ST_OK && ov_version_text_ok(body));
    // The first cast restores the class behind the void pointer, the second selects the interface
    // through which it is released.
    static_cast<IOvmira2String *>(static_cast<OvSessionString *>(version->result))->release();
  }
  OvSession::AsyncAction::destroy(version);
  auto *ovp = new OvSession::GetOvpAction(s, 4, 9, nullptr);
  ovp->resetDone();
  ovp->onAnswer("fuzz", body);
  ovp->onFinish("fuzz");
  if (ovp->result)
  {
    // A binary may come out only if the body itself passes as a package description.
    OV_SESSION_FUZZ_CHECK(ov_is_package_description(body));
    static_cast<IOvmira2Binary *>(static_cast<OvBinary *>(ovp->result))->release();
  }
  OvSession::AsyncAction::destroy(ovp);
}
