// Actions that keep a login alive or read it without a request.
#pragma once

#include "ov_sessionAction.h"
#include "ov_url.h"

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

// Trades the login for a text: a short-lived token, a short token of the
// login portal, an identity token, a web-login session id or a URL that
// opens a page logged in. The result is a new OvSessionString.
class OvSession::TextAction : public OvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;

protected:
  // 0 and the text, or 0xffff without a result when it is empty.
  void finishWithText(const std::string &text);
};

class OvSession::GetStokenAction final : public OvSession::TextAction
{
public:
  using TextAction::TextAction;
  bool buildRequest(const std::string &token_text, const std::string &jwt_text);
  void onAnswer(const char *url, const OvBytes &body) override;
};

class OvSession::SsoGetShortTokenAction final : public OvSession::TextAction
{
public:
  using TextAction::TextAction;
  bool buildRequest(const std::string &token_text);
  void onAnswer(const char *url, const OvBytes &body) override;
};

class OvSession::GetOpenIdJwtAction final : public OvSession::TextAction
{
public:
  using TextAction::TextAction;
  bool buildRequest(const std::string &jwt_text);
  // The answer has no status: its "id_token" or 0xffff.
  void onAnswer(const char *url, const OvBytes &body) override;
};

class OvSession::GetTwoStepCodeAction final : public OvSession::TextAction
{
public:
  using TextAction::TextAction;
  // Sends nothing (false) unless a "2STEP" answer left both ids.
  bool buildRequest();
  // The answer's "Message"; its status is not looked at.
  void onAnswer(const char *url, const OvBytes &body) override;
};

class OvSession::WebLoginSessionIdAction final : public OvSession::TextAction
{
public:
  using TextAction::TextAction;
  bool buildRequest();
  // An empty "gsid" of an "OK" answer is 0 without a result.
  void onAnswer(const char *url, const OvBytes &body) override;
};

class OvSession::LoggedUrlAction final : public OvSession::TextAction
{
public:
  using TextAction::TextAction;
  bool buildRequest(const std::string &token_text, const std::string &return_url, const std::string &host_override);
  // The web site's token login page with the stoken and the return page.
  // The stoken goes only to the web site or a service host: a return URL or
  // override naming another host is reached through the web site's ret=.
  void onAnswer(const char *url, const OvBytes &body) override;

private:
  std::string returnUrl, hostOverride;
};

class OvSession::SsoLoggedUrlAction final : public OvSession::TextAction
{
public:
  using TextAction::TextAction;
  bool buildRequest(const std::string &token_text, const std::string &return_url, const std::string &service_name);
  void onAnswer(const char *url, const OvBytes &body) override;

private:
  std::string returnUrl, service;
};

class OvSession::RenewJwtAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  // The body is the JSON object {"jwt": ...} written by the JSON writer.
  bool buildRequest(const std::string &jwt_text);
  void onAnswer(const char *url, const OvBytes &body) override;
};

class OvSession::SteamLinkTokenAction final : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool buildRequest(const std::string &token_text, const OvBytes &ticket, int32_t app_id);
  // The answer's "token" as a new OvSessionString, 0xffff when empty.
  void onAnswer(const char *url, const OvBytes &body) override;
};

// Links an Xbox account to the logged-in one; status only.
class OvSession::XboxLinkAction final : public OvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool buildRequest(const std::string &login_name, const std::string &authorization, const std::string &signature);
};

// The partner's page URL signed for the logged-in account; built on the
// caller's thread without a request.
class OvSession::KongZhongLoggedUrlAction final : public OvSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool buildRequest(const std::string &account_id, uint64_t wegame_id, const std::string &page_url,
    const std::string &channel_code, const std::string &sign_key, int64_t timestamp);
};
