#include "ov_tokenAction.h"

bool OvSession::RenewTokenAction::buildRequest(const std::string &token_text)
{
  return startPost(session->url(13), OvHttpFields{{"token", token_text}});
}

void OvSession::RenewTokenAction::onAnswer(const char *, const OvBytes &body)
{
  const uint32_t code = parseStatus(body);
  if (code == OV_ST_OK)
  {
    session->setToken(answer.root.getMember("token").getStr(), answer.root.getMember("token_exp").getInt64());
    session->setTags(answer.root.getMember("tags").getStr());
  }
  else if (code == OV_ST_LOGIN_ERROR)
    session->dropToken();
  finish(code, nullptr);
}

bool OvSession::BasicUserinfoAction::buildRequest(OvBasicUserInfo *info)
{
  finish(OV_ST_OK, info);
  done.set();
  return true;
}
