/*
 * Performs the logins by password, second-step code, token and browser, and stores a successful
 * one in the session. An answer passes from onAnswer through parseLoginAnswer to storeLogin, which
 * calls refineError for a refusal, or setLoginData and then afterLogin. The subclasses change
 * single stages of that path. WebLoginAction replaces onAnswer and repeats one post while the user
 * logs in elsewhere: its handlers set repeatWanted, and onFinish starts the next transfer.
 */
#include "ov_loginAction.h"

#include "ov_file.h"
#include "ov_log.h"
#include "ov_url.h"

#include <osApiWrappers/kvl_shellExecute.h>

#include <algorithm>
#include <time.h>

// The flag changes only the name under which the machine id is sent; an app id of 0 also asks for
// no JWT.
void ov_add_client_fields(OvHttpFields &fields, bool client, uint32_t gapp_id)
{
  if (gapp_id == 0)
    fields.insert_or_assign("nojwt", std::string("1"));
  fields[client ? "client" : "declient"] = ov_machine_id();
}

void OvSession::CommonLoginAction::onAnswer(const char *, const OvBytes &body)
{
  finish(parseLoginAnswer(body), nullptr);
}

uint32_t OvSession::CommonLoginAction::parseLoginAnswer(const OvBytes &body) { return storeLogin(parseStatus(body)); }

uint32_t OvSession::CommonLoginAction::storeLogin(uint32_t code)
{
  if (code != OV_ST_OK)
    return refineError(code);
  const OvParserVal &root = answer.root;
  const std::string tag_text = root.getMember("tags").getStr();
  // Checked before anything is stored, so a restricted account leaves the session's login data
  // untouched. The tag must match whole: "a,psnrestricted" does, "psnrestricted2" does not.
  if (checkPsnRestricted && ov_split_to_set(tag_text, ',').count("psnrestricted"))
    return OV_ST_PSN_RESTRICTED;
  OvMetaMap meta_map;
  const OvParserVal &meta_value = root.getMember("meta");
  // When the session does not want the meta values, an empty map is stored.
  if (session->metaWanted() && meta_value.isDict())
    for (const auto &member : meta_value.getDict())
      meta_map[member.first] = member.second.getStr();
  auto text = [&](const char *key) { return root.getMember(key).getStr(); };
  session->setLoginData(text("login"), text("nick"), text("user_id"), text("token"), text("jwt"), tag_text, text("lang"),
    text("country"), root.getMember("token_exp").getInt64(), text("nickorig"), text("nicksfx"), meta_map);
  afterLogin(root);
  return OV_ST_OK;
}

uint32_t OvSession::CommonLoginAction::refineError(uint32_t code)
{
  // Both kinds of freeze share one status, and only the error text tells them apart.
  if (code == OV_ST_FROZEN && answer.root.getMember("error").getStr().find("Account bruteforce") != std::string::npos)
    return OV_ST_BRUTEFORCE;
  return code;
}

bool OvSession::LoginAction::buildRequest(const std::string &login_name, const std::string &password, bool client,
  const std::string &game_id)
{
  // Forgets the second-step data of an earlier attempt, which would otherwise outlast a login that
  // needs no second step.
  session->setTwoStepData(std::string(), std::string(), false, false, false);
  OvHttpFields fields{{"login", login_name}, {"password", password}, {"v", "2"}};
  ov_add_client_fields(fields, client, session->appId());
  addCommonFields(fields, game_id);
  return startPost(session->url(0), fields);
}

// A demand for the second step is not treated as a refusal: its data goes to the session and
// refineError is not called. Other codes take the usual path.
uint32_t OvSession::LoginAction::parseLoginAnswer(const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code != OV_ST_TWO_STEP)
    return storeLogin(code);
  const OvParserVal &root = answer.root;
  session->setTwoStepData(root.getMember("requestId").getStr(), root.getMember("userId").getStr(),
    root.getMember("hasJnPass").getBool(), root.getMember("hasTwoStepEmail").getBool(),
    root.getMember("hasVTR").getBool());
  return OV_ST_TWO_STEP;
}

uint32_t OvSession::LoginAction::refineError(uint32_t code)
{
  if (code == OV_ST_LOGIN_ERROR && answer.root.hasMember("msg"))
    session->setLoginMsg(answer.root.getMember("msg").getStr());
  return CommonLoginAction::refineError(code);
}

void OvSession::LoginAction::afterLogin(const OvParserVal &root)
{
  session->setFcm(root.hasMember("fcm") ? int32_t(root.getMember("fcm").getInt64()) : -1);
}

bool OvSession::TwoStepLoginAction::buildRequest(const std::string &login_name, const std::string &password,
  const std::string &code, bool client)
{
  // Posts to the same URL id as the password login, so the name and password go out again beside
  // the code.
  OvHttpFields fields{{"login", login_name}, {"password", password}, {"2step", code}};
  ov_add_client_fields(fields, client, session->appId());
  addCommonFields(fields, std::string());
  return startPost(session->url(0), fields);
}

bool OvSession::TokenLoginAction::buildRequest(const std::string &token_text)
{
  return startPost(session->url(13), OvHttpFields{{"token", token_text}});
}

uint32_t OvSession::TokenLoginAction::refineError(uint32_t code)
{
  // Only a login error discards the token; after another failure, such as a time-out, it remains
  // for a later try.
  if (code == OV_ST_LOGIN_ERROR)
    session->dropToken();
  return CommonLoginAction::refineError(code);
}

bool ov_open_in_browser(const std::string &url)
{
  if (url.compare(0, 8, "https://") != 0 || url.find_first_of(" \t\r\n\"") != std::string::npos)
  {
    ov_log("Refused to open a page that is not https in the browser");
    return false;
  }
  return os_shell_execute(nullptr, url.c_str(), nullptr, nullptr, false, false);
}

bool OvSession::WebLoginAction::buildRequest(const std::string &gsid)
{
  std::string page = session->url(40);
  ov_open_in_browser(ov_url_append_path(page, "?gsid=" + ov_url_encode(gsid)));
  // The gsid ties the page in the browser to this polling. Form and URL are kept because each
  // repeat posts them again.
  form["gsid"] = gsid;
  resultUrl = session->url(39);
  startTime = int64_t(time(nullptr));
  return startPost(resultUrl, form);
}

// Sleeps in slices of 100 ms, so 3 seconds are 30 waits, and returns false as soon as the action
// is cancelled. With 0 seconds it only tests for that.
bool OvSession::WebLoginAction::pause(int64_t seconds)
{
  for (int64_t step = 0; step < seconds * 10; step++)
    if (cancelEvent.wait(100))
      return false;
  return !cancelEvent.isSet();
}

void OvSession::WebLoginAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code == OV_ST_OK)
    return finish(storeLogin(code), nullptr);
  if (code != OV_ST_RETRY)
    return finish(code, nullptr);
  // The server's delay is capped by the session's limit: 600 against a limit of 300 waits 300.
  // Zero or less repeats at once.
  const int64_t delay = std::min<int64_t>(answer.root.getMember("delay").getInt64(), session->webLoginLimit());
  if (delay > 0 && !pause(delay))
    return finish(OV_ST_FAIL, nullptr);
  // The action stays unfinished here; the next post waits for onFinish, when this transfer has
  // ended.
  repeatWanted = true;
}

void OvSession::WebLoginAction::onError(const char *url, int code)
{
  // startTime is not renewed by repeats, so time-outs are forgiven only until the limit, counted
  // from the first post, has passed.
  if (ov_curl_status(code) == OV_ST_TIMEOUT && int64_t(time(nullptr)) - startTime < session->webLoginLimit())
  {
    ov_log("Web auth still not complete, need to ask more");
    repeatWanted = true;
    return;
  }
  CommonLoginAction::onError(url, code);
}

void OvSession::WebLoginAction::onFinish(const char *url)
{
  if (repeatWanted)
  {
    // Cleared before the post, because the new transfer's handlers may set it again and a later
    // clear would lose that.
    repeatWanted = false;
    // The request slot itself: a failed start must not set done before the
    // action has finished.
    OvHttp::Handle next = cancelEvent.isSet() ? nullptr : post(resultUrl, form);
    if (next)
    {
      setRequest(next);
      return;
    }
    // Cancelled or unable to start: the result is delivered first, then the base handles the end.
    finish(OV_ST_FAIL, nullptr);
  }
  CommonLoginAction::onFinish(url);
}

void OvSession::WebLoginAction::cancel()
{
  // Set before the base cancels, so that a waiting pause wakes up and onFinish starts no further
  // post.
  cancelEvent.set();
  CommonLoginAction::cancel();
}
