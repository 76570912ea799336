/*
 * Sends the login of any channel from one table row and keeps what that channel's answer adds. The
 * row fixes the URL, the fallback hosts and the form of the post, and buildRequest combines it
 * with the caller's OvChannelRequest. The answer then runs through the base class's storeLogin,
 * which calls refineError for a refusal and afterLogin for a stored login. Those two hooks switch
 * on the channel again to pass extras to the session or to a status file.
 */
#include "ov_channelLogin.h"

#include "ov_file.h"
#include "ov_json.h"
#include "ov_path.h"
#include "ov_url.h"

namespace
{
typedef OvFallbackGroup G;
constexpr G both = G::AccountHostsAndAddress;
constexpr G hosts = G::AccountHosts;
} // namespace

// channel, {slot, action id, fallback, login needed}, request URL id, form
const OvLoginChannel ov_login_channels[20] = {
  {OvChannel::Psn, {16, 21, both, false}, 16, OvSendForm::FormCommonLimits},
  {OvChannel::Stoken, {18, 22, hosts, false}, 18, OvSendForm::Form},
  {OvChannel::Steam, {23, 27, both, false}, 23, OvSendForm::MultipartCommon},
  {OvChannel::Dmm, {27, 31, both, false}, 27, OvSendForm::FormCommon},
  {OvChannel::SsoStoken, {30, 34, hosts, false}, 30, OvSendForm::Form},
  {OvChannel::Xbox, {31, 35, hosts, false}, 31, OvSendForm::HeadersCommon},
  {OvChannel::NSwitch, {35, 38, both, false}, 35, OvSendForm::HeadersCommon},
  {OvChannel::Epic, {37, 40, both, false}, 37, OvSendForm::FormCommon},
  {OvChannel::KongZhong, {41, 43, hosts, false}, 0, OvSendForm::FormCommon},
  {OvChannel::Apple, {43, 45, both, false}, 43, OvSendForm::FormCommon},
  {OvChannel::GooglePlay, {45, 47, both, false}, 45, OvSendForm::FormCommon},
  {OvChannel::Wegame, {46, 48, hosts, false}, 46, OvSendForm::FormCommon},
  {OvChannel::Firebase, {47, 49, both, false}, 47, OvSendForm::FormCommon},
  {OvChannel::Guest, {48, 51, both, false}, 48, OvSendForm::FormCommon},
  {OvChannel::Facebook, {50, 52, both, false}, 50, OvSendForm::FormCommon},
  {OvChannel::Samsung, {52, 54, both, false}, 52, OvSendForm::FormCommon},
  {OvChannel::External, {54, 56, both, false}, 54, OvSendForm::HeadersCommon},
  {OvChannel::Huawei, {55, 57, both, false}, 55, OvSendForm::FormCommon},
  {OvChannel::Nvidia, {57, 59, both, false}, 57, OvSendForm::FormCommon},
  {OvChannel::Vk, {58, 60, both, false}, 58, OvSendForm::FormCommon},
};

// A channel without a row silently gets the first one, Psn, so a new OvChannel value needs its own
// row in the table.
const OvLoginChannel &ov_login_channel(OvChannel channel)
{
  for (const OvLoginChannel &row : ov_login_channels)
    if (row.channel == channel)
      return row;
  return ov_login_channels[0];
}

// The action keeps a reference to the row, not a copy, so the row must outlive it; those in
// ov_login_channels have static storage.
OvSession::ChannelLoginAction::ChannelLoginAction(OvSession *owner, const OvLoginChannel &row, IOvmira2Cb *cb,
  bool with_address) :
  CommonLoginAction(owner, row.kind.urlId, row.kind.actionId, cb, row.kind.group, with_address), channel(row)
{}

bool OvSession::ChannelLoginAction::buildRequest(const OvChannelRequest &request)
{
  // Kept because the request is gone by the time afterLogin passes the id to the session.
  wegameId = request.wegameId;
  std::string url = session->url(channel.requestUrl);
  if (channel.channel == OvChannel::KongZhong)
  {
    // An empty code adds nothing, and a URL that already shows a "channelcode=" is not given a
    // second one.
    const std::string code = session->partnerChannelCode();
    if (!code.empty() && ov_url_path(url).find("channelcode=") == std::string::npos)
      ov_url_append_query(url, "channelcode=" + code);
  }
  // A copy, since the common values are added to it while the caller's request stays const.
  OvHttpFields fields = request.fields;
  switch (channel.form)
  {
    case OvSendForm::Form: return startPost(url, fields);
    case OvSendForm::FormCommon: addCommonFields(fields, request.game); return startPost(url, fields);
    case OvSendForm::FormCommonLimits:
      addCommonFields(fields, request.game);
      return startPostLimits(url, fields, request.connectTimeout, request.totalTimeout);
    case OvSendForm::HeadersCommon:
      addCommonFields(fields, request.game);
      return startPostHeaders(url, fields, request.headers);
    case OvSendForm::MultipartCommon:
    {
      // The binary parts are copied first and the text fields laid over them, so a text field with
      // the same name replaces the binary part.
      OvHttp::HttpReq::Parts parts = request.parts;
      for (const auto &field : request.fields)
        parts[field.first] = OvHttp::HttpReq::Part{std::string(), OvBytes(field.second.begin(), field.second.end())};
      addCommonParts(parts, request.game);
      return startPostMultipart(url, parts);
    }
  }
  // Reached only when a row holds a form outside the enum, as each case above returns.
  return false;
}

// Keeps what a refused login says about itself, then lets the base choose the final code.
uint32_t OvSession::ChannelLoginAction::refineError(uint32_t code)
{
  const OvParserVal &root = answer.root;
  switch (channel.channel)
  {
    case OvChannel::KongZhong:
    case OvChannel::Wegame:
      // An answer without "msg" leaves the session's earlier message in place.
      if (root.hasMember("msg"))
        session->setLoginMsg(root.getMember("msg").getStr());
      break;
    case OvChannel::Nvidia:
      // A refusal is written to the status file too; the two identity texts are empty because they
      // are used only with the status "OK".
      writeGfnStatus(root.getMember("status").getStr(), std::string(), std::string(), root.getMember("error").getStr());
      break;
    default: break;
  }
  return CommonLoginAction::refineError(code);
}

// storeLogin calls this after setLoginData, so the values set here join a login the session
// already holds.
void OvSession::ChannelLoginAction::afterLogin(const OvParserVal &root)
{
  switch (channel.channel)
  {
    case OvChannel::KongZhong:
      // -1 marks an answer without "fcm" and so stays distinct from a real 0.
      session->setFcm(root.hasMember("fcm") ? int32_t(root.getMember("fcm").getInt64()) : -1);
      break;
    case OvChannel::NSwitch:
      session->setEshopError(int32_t(root.getMember("eshop_error").getInt64()), root.getMember("eshop_msg").getStr());
      break;
    case OvChannel::Psn: session->setPsnPlus(root.getMember("psn_plus").getBool()); break;
    case OvChannel::Xbox: session->setGamePass(root.getMember("game_pass").getBool()); break;
    case OvChannel::Wegame: session->setWegameValue(wegameId); break;
    case OvChannel::Nvidia:
      writeGfnStatus(root.getMember("status").getStr(), root.getMember("user_id").getStr(),
        root.getMember("nick").getStr(), std::string());
      break;
    default: break;
  }
}

// Writes one JSON file per game into a GFN folder under the local application data: game "abc"
// gives abc.json. An unusable name or folder ends it without a file, and as nothing is returned,
// the login's result does not depend on it.
void OvSession::ChannelLoginAction::writeGfnStatus(const std::string &status_word, const std::string &user_id,
  const std::string &nick_text, const std::string &error)
{
  const std::string game_id = session->gameOr(std::string());
  // The game names the file: a name that is not one plain file name could
  // write anywhere.
  if (!ov_plain_file_name(game_id))
    return;
  OvPath folder = ov_special_folder(OV_CSIDL_LOCAL_APPDATA);
  if (folder.empty())
    return;
  folder.append("Brannoc/GFN");
  if (!ov_folder_exists(folder) && !ov_create_folders(folder))
    return;
  OvPath file = folder;
  file.append(game_id);
  file.setExtension("json");
  OvJsoner writer;
  writer.root.member("status").setString(status_word);
  // The file holds either the identity or the error, never both; any word other than exactly "OK"
  // selects the error.
  if (status_word == "OK")
  {
    writer.root.member("user_id").setString(user_id);
    writer.root.member("nick").setString(nick_text);
  }
  else
    writer.root.member("error").setString(error);
  writer.saveToFile(file.c_str());
}
