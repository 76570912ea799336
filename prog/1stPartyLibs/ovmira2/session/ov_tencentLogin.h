// The Tencent QQ login: the Tencent client's proxy library hands over the
// QQ login record (user id, sign, the game server, application data) and a
// cyber-cafe sign; the login goes to the server the record names, which
// also becomes the session's token-login, gold-purchase and payment
// configuration server.
#pragma once

#include "ov_loginAction.h"

class OvSession::TencentLoginAction final : public OvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  // Fails (finished with 20, 21 or 0xffff, done, false) when the proxy or
  // its record is missing; the proxy instance is released either way.
  bool buildRequest();

private:
  bool fail(uint32_t code, const char *line);
};
