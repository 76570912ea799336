#include "ov_loginAction.h"

#include "ov_file.h"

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
  if (checkPsnRestricted && ov_split_to_set(tag_text, ',').count("psnrestricted"))
    return OV_ST_PSN_RESTRICTED;
  OvMetaMap meta_map;
  const OvParserVal &meta_value = root.getMember("meta");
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
  if (code == OV_ST_FROZEN && answer.root.getMember("error").getStr().find("Account bruteforce") != std::string::npos)
    return OV_ST_BRUTEFORCE;
  return code;
}

bool OvSession::LoginAction::buildRequest(const std::string &login_name, const std::string &password, bool client,
  const std::string &game_id)
{
  session->setTwoStepData(std::string(), std::string(), false, false, false);
  OvHttpFields fields{{"login", login_name}, {"password", password}, {"v", "2"}};
  ov_add_client_fields(fields, client, session->appId());
  addCommonFields(fields, game_id);
  return startPost(session->url(0), fields);
}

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
  if (code == OV_ST_LOGIN_ERROR)
    session->dropToken();
  return CommonLoginAction::refineError(code);
}
