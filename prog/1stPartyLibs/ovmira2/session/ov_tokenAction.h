// Actions that keep a login alive or read it without a request.
#pragma once

#include "ov_sessionAction.h"

class OvSession::RenewTokenAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool buildRequest(const std::string &token_text);
  // "OK" stores the new token and tags; "LOGINERROR" drops the token.
  void onAnswer(const char *url, const OvBytes &body) override;
};

// The logged-in user's data as a new OvBasicUserInfo, built on the caller's
// thread; the callback runs before the entry method returns.
class OvSession::BasicUserinfoAction final : public OvSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool buildRequest(OvBasicUserInfo *info);
};
