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

// The web login: the browser opens the login portal with the gsid, and the
// action asks the portal for the result until the user has logged in
// there. "RETRY" repeats after the answer's delay (at most the session's
// wait limit), a time-out repeats while the limit has not passed since the
// first request. Requests follow one another: the next starts when the
// previous one's thread ends. A cancel ends the wait within 100 ms and
// finishes the action with 0xffff.
class OvSession::WebLoginAction final : public OvSession::CommonLoginAction
{
public:
  using CommonLoginAction::CommonLoginAction;
  bool buildRequest(const std::string &gsid);

  void onAnswer(const char *url, const OvBytes &body) override;
  void onError(const char *url, int code) override;
  void onFinish(const char *url) override;
  void cancel() override;

private:
  // Waits `seconds` unless cancelled; false when cancelled.
  bool pause(int64_t seconds);

  OvHttpFields form;
  std::string resultUrl;
  bool repeatWanted = false;
  OvEvent cancelEvent;
  int64_t startTime = 0;
};

// Opens an https page from the services in the user's browser, the URL as
// the opener's one argument; anything else is refused (false, logged). The
// URL is not logged: it may carry a session id.
bool ov_open_in_browser(const std::string &url);
