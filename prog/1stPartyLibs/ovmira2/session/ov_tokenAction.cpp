/*
 * Builds the requests that renew, trade or link a login and turns their answers into a status and,
 * for some, a new string. In the actions that use the network, buildRequest starts a request and
 * onAnswer later reads the body into the action's answer member, checks the status, and passes
 * code and result to finish. Values needed for the answer are kept in members between the two
 * calls. Two actions need no request: they finish and mark themselves done inside buildRequest.
 * Renewals also write the new token or JWT into the session.
 */
#include "ov_tokenAction.h"

#include <string.h>

bool OvSession::RenewTokenAction::buildRequest(const std::string &token_text)
{
  return startPost(session->url(13), OvHttpFields{{"token", token_text}});
}

void OvSession::RenewTokenAction::onAnswer(const char *, const OvBytes &body)
{
  // parseStatus also fills the answer member, so it has to run before any member of the answer is
  // read.
  const uint32_t code = parseStatus(body);
  // The session is changed before finish, so whoever receives the result already finds the new
  // token there. A code other than these two leaves the stored token alone.
  if (code == OV_ST_OK)
  {
    session->setToken(answer.root.getMember("token").getStr(), answer.root.getMember("token_exp").getInt64());
    session->setTags(answer.root.getMember("tags").getStr());
  }
  else if (code == OV_ST_LOGIN_ERROR)
    session->dropToken();
  finish(code, nullptr);
}

// There is no request whose end could complete this action, so it finishes with the caller's info
// as the result and marks itself done at once.
bool OvSession::BasicUserinfoAction::buildRequest(OvBasicUserInfo *info)
{
  finish(OV_ST_OK, info);
  markDone();
  return true;
}

void OvSession::TextAction::finishWithText(const std::string &text)
{
  // An "OK" answer that lacks the expected text is turned into a failure here, so a caller that
  // sees success has a string to read.
  if (text.empty())
    finish(OV_ST_FAIL, nullptr);
  else
    finish(OV_ST_OK, new OvSessionString(text));
}

bool OvSession::GetStokenAction::buildRequest(const std::string &token_text, const std::string &jwt_text)
{
  OvHttpFields fields{{"token", token_text}};
  // The JWT is an optional addition to the token; the field is left out rather than sent empty.
  if (!jwt_text.empty())
    fields["jwt"] = jwt_text;
  return startPost(session->url(17), fields);
}

void OvSession::GetStokenAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  finishWithText(answer.root.getMember("stoken").getStr());
}

bool OvSession::SsoGetShortTokenAction::buildRequest(const std::string &token_text)
{
  return startPost(session->url(33), OvHttpFields{{"token", token_text}});
}

void OvSession::SsoGetShortTokenAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  finishWithText(answer.root.getMember("short_token").getStr());
}

bool OvSession::GetOpenIdJwtAction::buildRequest(const std::string &jwt_text)
{
  // The JWT travels in the Authorization header, which is why the set of form fields is empty.
  return startPostHeaders(session->url(53), OvHttpFields(), OvHttpFields{{"Authorization", "Bearer " + jwt_text}});
}

void OvSession::GetOpenIdJwtAction::onAnswer(const char *, const OvBytes &body)
{
  // This answer carries no status word, so it is parsed directly instead of through parseStatus.
  if (!answer.parse(body))
    return finish(OV_ST_FAIL, nullptr);
  finishWithText(answer.root.getMember("id_token").getStr());
}

bool OvSession::GetTwoStepCodeAction::buildRequest()
{
  std::string request_id, user_id;
  session->twoStepIds(request_id, user_id);
  // Both ids are needed to name the pending login. Without them the action is marked done here, as
  // no request will do it later.
  if (request_id.empty() || user_id.empty())
  {
    markDone();
    return false;
  }
  // The code goes out by mail or text message; the service may be slow.
  const int32_t limit = 60;
  return started(OvHttp::getClient()->getAsyncTimed(session->url(29),
    OvHttpFields{{"requestId", request_id}, {"userId", user_id}}, limit, limit, limit, this));
}

void OvSession::GetTwoStepCodeAction::onAnswer(const char *, const OvBytes &body)
{
  // Only the presence of "Message" is tested, so an empty message still succeeds with an empty
  // string, unlike in finishWithText.
  if (!answer.parse(body) || !answer.root.hasMember("Message"))
    return finish(OV_ST_FAIL, nullptr);
  finish(OV_ST_OK, new OvSessionString(answer.root.getMember("Message").getStr()));
}

bool OvSession::WebLoginSessionIdAction::buildRequest()
{
  OvHttpFields fields;
  // A session with app id 0 asks for an answer without a JWT.
  if (session->appId() == 0)
    fields.insert_or_assign("nojwt", std::string("1"));
  addCommonFields(fields, std::string());
  return startPost(session->url(38), fields);
}

void OvSession::WebLoginSessionIdAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  const std::string gsid = answer.root.getMember("gsid").getStr();
  if (code != OV_ST_OK || gsid.empty())
    return finish(code, nullptr);
  finish(OV_ST_OK, new OvSessionString(gsid));
}

bool OvSession::LoggedUrlAction::buildRequest(const std::string &token_text, const std::string &return_url,
  const std::string &host_override)
{
  // Kept in members because the answer arrives after this call has returned.
  returnUrl = return_url;
  hostOverride = host_override;
  return startPost(session->url(17), OvHttpFields{{"token", token_text}});
}

void OvSession::LoggedUrlAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  const std::string stoken = answer.root.getMember("stoken").getStr();
  if (stoken.empty())
    return finish(OV_ST_FAIL, nullptr);
  // Both values are encoded because they sit inside a query: a plain "&" in the return URL would
  // otherwise end ret= early and turn the rest into separate parameters.
  const std::string path =
    "/ovmira/token_login.php?stoken=" + ov_url_encode(stoken) + "&ret=" + ov_url_encode(returnUrl);
  std::string base = session->webSite();
  std::string host = hostOverride;
  // The override wins over the return URL, whose host is used only when it has a scheme; a
  // relative return URL such as "/shop" therefore keeps the web site's own host.
  if (host.empty() && !ov_url_scheme(returnUrl).empty())
    host = ov_url_host(returnUrl);
  // The host is swapped before the path with the stoken is appended, and only for a service host,
  // so the stoken is never put on a foreign address.
  if (!host.empty() && session->isServiceHost(host))
    ov_url_replace_host(base, host);
  finish(OV_ST_OK, new OvSessionString(ov_url_append_path(base, path)));
}

bool OvSession::SsoLoggedUrlAction::buildRequest(const std::string &token_text, const std::string &return_url,
  const std::string &service_name)
{
  returnUrl = return_url;
  service = service_name;
  return startPost(session->url(33), OvHttpFields{{"token", token_text}});
}

void OvSession::SsoLoggedUrlAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  const std::string short_token = answer.root.getMember("short_token").getStr();
  if (short_token.empty())
    return finish(OV_ST_FAIL, nullptr);
  std::string url = session->url(34) + "?short_token=" + ov_url_encode(short_token);
  // An empty service and "any" mean the same: no service parameter is added.
  if (!service.empty() && service != "any")
    url += "&service=" + ov_url_encode(service);
  url += "&return_url=" + ov_url_encode(returnUrl);
  finish(OV_ST_OK, new OvSessionString(url));
}

bool OvSession::RenewJwtAction::buildRequest(const std::string &jwt_text)
{
  OvParserVal body;
  body.member("jwt").setString(jwt_text);
  OvJsoner writer;
  std::string text;
  // Encoding goes through the JSON writer so that quotes or backslashes in the text are escaped.
  // If it fails, nothing is sent and the action is marked done here.
  if (!writer.encode(text, body))
  {
    markDone();
    return false;
  }
  return startPostBody(session->url(42), OvBytes(text.begin(), text.end()));
}

void OvSession::RenewJwtAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  // A failed renewal keeps the JWT the session already has.
  if (code == OV_ST_OK)
    session->setJwt(answer.root.getMember("jwt").getStr());
  finish(code, nullptr);
}

bool OvSession::SteamLinkTokenAction::buildRequest(const std::string &token_text, const OvBytes &ticket,
  int32_t app_id)
{
  const std::string app = std::to_string(app_id);
  // Multipart is used because the ticket is raw bytes; the app id goes as decimal text, so 1234 is
  // sent as the four characters "1234".
  OvHttp::HttpReq::Parts parts;
  parts["token"] = OvHttp::HttpReq::Part{std::string(), OvBytes(token_text.begin(), token_text.end())};
  parts["code"] = OvHttp::HttpReq::Part{std::string(), ticket};
  parts["app_id"] = OvHttp::HttpReq::Part{std::string(), OvBytes(app.begin(), app.end())};
  return startPostMultipart(session->url(26), parts);
}

void OvSession::SteamLinkTokenAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_OK)
    return finish(code, nullptr);
  const std::string text = answer.root.getMember("token").getStr();
  // The same rule as finishWithText, written out because this class derives from FallbackAction
  // and not from TextAction.
  finish(text.empty() ? OV_ST_FAIL : OV_ST_OK, text.empty() ? nullptr : new OvSessionString(text));
}

bool OvSession::XboxLinkAction::buildRequest(const std::string &login_name, const std::string &authorization,
  const std::string &signature)
{
  // The account name and game are form fields, while the two credentials go in as headers.
  return startPostHeaders(session->url(32),
    OvHttpFields{{"game", session->gameOr(std::string())}, {"login", login_name}},
    OvHttpFields{{"Authorization", authorization}, {"Signature", signature}});
}

bool OvSession::KongZhongLoggedUrlAction::buildRequest(const std::string &account_id, uint64_t wegame_id,
  const std::string &page_url, const std::string &channel_code, const std::string &sign_key, int64_t timestamp)
{
  // The channel is chosen in three steps: a non-empty channelCode in the page URL wins, then the
  // channel_code argument, then this default, which depends on whether a WeGame id is given.
  std::string channel = wegame_id ? "weg" : "963";
  bool carry_channel = true;
  const std::string path = ov_url_path(page_url);
  const size_t at = path.find("channelCode=");
  if (at != std::string::npos)
  {
    const size_t start = at + strlen("channelCode=");
    // The value runs to the next "&", or to the end when there is none, since substr cuts an
    // overlong count. "channelCode=abc&x=1" gives "abc"; "channelCode=&x=1" is empty and counts as
    // not given.
    const std::string given = path.substr(start, path.find('&', start) - start);
    if (!given.empty())
    {
      channel = given;
      carry_channel = false;
    }
  }
  if (carry_channel && !channel_code.empty())
    channel = channel_code;
  const std::string account = wegame_id ? std::to_string(wegame_id) : account_id;
  const std::string ts = std::to_string(timestamp);
  // Names and values are joined without separators and the key comes last: account 42, channel 963
  // and time 1000 give "accountId42channelCode963timestamp1000" plus the key. The order is part of
  // the signature and must not change.
  const std::string signed_text = "accountId" + account + "channelCode" + channel + "timestamp" + ts + sign_key;
  const std::string sign = ov_md5_hex((const uint8_t *)signed_text.data(), signed_text.size());
  std::string url = page_url;
  // A channel already in the page URL is not appended again, yet it is still part of the signed
  // text.
  ov_url_append_query(url, carry_channel ? "accountId=" + account + "&channelCode=" + channel + "&timestamp=" + ts +
                                             "&sign=" + sign
                                         : "accountId=" + account + "&timestamp=" + ts + "&sign=" + sign);
  finish(OV_ST_OK, new OvSessionString(url));
  markDone();
  return true;
}
