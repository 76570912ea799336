// The logins through a platform or partner identity (PlayStation Network,
// Steam, Xbox, Nintendo Switch, Epic, Apple, Google Play, Facebook, Firebase,
// a guest identity, Samsung, Huawei, NVIDIA, VK, DMM, an external bearer
// token, WeGame, KongZhong) and through a short-lived token. They differ only
// in their request and in what a few of them keep from the answer, so one
// class carries them all, driven by one row per channel.
#pragma once

#include "ov_loginAction.h"

enum class OvChannel
{
  Psn,
  Stoken,
  Steam,
  Dmm,
  SsoStoken,
  Xbox,
  NSwitch,
  Epic,
  KongZhong,
  Apple,
  GooglePlay,
  Wegame,
  Firebase,
  Guest,
  Facebook,
  Samsung,
  External,
  Huawei,
  Nvidia,
  Vk,
};

// How a channel's request goes out.
enum class OvSendForm
{
  Form,              // the fields alone
  FormCommon,        // the fields and the common values
  FormCommonLimits,  // the same with the PSN time-outs
  HeadersCommon,     // the common values as the form, and headers
  MultipartCommon,   // the fields and the common values as parts
};

struct OvLoginChannel
{
  OvChannel channel;
  OvActionKind kind;
  int requestUrl;
  OvSendForm form;
};
extern const OvLoginChannel ov_login_channels[20];
const OvLoginChannel &ov_login_channel(OvChannel channel);

// What a channel login sends, made by its interface slot.
struct OvChannelRequest
{
  OvHttpFields fields;
  OvHttpFields headers;
  OvHttp::HttpReq::Parts parts; // binary fields (the Steam ticket)
  std::string game;             // empty: the session's
  int32_t connectTimeout = 0, totalTimeout = 0;
  uint64_t wegameId = 0;
};

class OvSession::ChannelLoginAction final : public OvSession::CommonLoginAction
{
public:
  ChannelLoginAction(OvSession *owner, const OvLoginChannel &row, IOvmira2Cb *cb, bool with_address);
  bool buildRequest(const OvChannelRequest &request);

  uint32_t refineError(uint32_t code) override;
  void afterLogin(const OvParserVal &root) override;

private:
  // The NVIDIA channel's status file for the game's cloud client.
  void writeGfnStatus(const std::string &status_word, const std::string &user_id, const std::string &nick_text,
    const std::string &error);

  const OvLoginChannel &channel;
  uint64_t wegameId = 0;
};
