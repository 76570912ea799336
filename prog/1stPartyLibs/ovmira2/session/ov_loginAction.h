// Login actions: one class per login channel, all answering through the
// common login answer. A successful answer replaces the session's login
// data and sets its logged-in bit; a refused one leaves them as they were,
// except for what the channel's error refinement stores (the login message)
// or drops (the token). No login has a result object.
#pragma once

#include "ov_sessionAction.h"

class OvSession::CommonLoginAction : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;

  void onAnswer(const char *url, const OvBytes &body) override;

  // The answer's status; on 0 the login data are stored. Request thread.
  virtual uint32_t parseLoginAnswer(const OvBytes &body);
  // The status the action reports for a refused answer: "FROZEN" with
  // "Account bruteforce" in its "error" becomes 12.
  virtual uint32_t refineError(uint32_t code);
  // The channel's own values of a successful answer.
  virtual void afterLogin(const OvParserVal &) {}

  // Refuse answers whose tags hold "psnrestricted" (password logins).
  bool checkPsnRestricted = false;

protected:
  // What parseLoginAnswer does once the status is known.
  uint32_t storeLogin(uint32_t code);
};

class OvSession::LoginAction final : public OvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool buildRequest(const std::string &login_name, const std::string &password, bool client,
    const std::string &game_id);
  // A "2STEP" answer stores the two-step ids instead of login data.
  uint32_t parseLoginAnswer(const OvBytes &body) override;
  uint32_t refineError(uint32_t code) override;
  void afterLogin(const OvParserVal &root) override;
};

class OvSession::TwoStepLoginAction final : public OvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool buildRequest(const std::string &login_name, const std::string &password, const std::string &code, bool client);
};

class OvSession::TokenLoginAction final : public OvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool buildRequest(const std::string &token_text);
  // A refused token is dropped: the session is no longer logged in.
  uint32_t refineError(uint32_t code) override;
};

// Password and two-step logins: "client" (or "declient") with the machine
// id, and "nojwt" for programs without an application id.
void ov_add_client_fields(OvHttpFields &fields, bool client, uint32_t gapp_id);
