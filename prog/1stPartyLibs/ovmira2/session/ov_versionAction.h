// The package server's version and package-description actions, and the
// version of a description already on disk. The package server answers in
// plain text (a version, a description's bytes or a status word), so these
// actions read their answers themselves.
#pragma once

#include "ov_path.h"
#include "ov_sessionAction.h"

// The "version" of the "ovp" dictionary of a bencoded package description;
// empty when the file cannot be read, is not bencode or has none.
std::string ov_read_ovp_version(const OvPath &path);
// A version text of the package server: 1 to 32 bytes, each 0x20 to 0x7F.
bool ov_version_text_ok(const OvBytes &body);
// A package description: bencode whose root holds an "ovp" dictionary.
// Its signature is the download engine's to check.
bool ov_is_package_description(const OvBytes &body);

class OvSession::CommonVersionAction : public OvSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  // A status word finishes the action; a body that is no version text counts
  // as a failed host.
  void onAnswer(const char *url, const OvBytes &body) override;

protected:
  // The result of an accepted version text.
  virtual void *handleVersion(const std::string &version) = 0;
};

class OvSession::CheckVersionAction final : public OvSession::CommonVersionAction
{
public:
  using CommonVersionAction::CommonVersionAction;
  bool buildRequest(const OvPath &ovp_path, const std::string &project, const std::string &tag);

private:
  // 0 (as a plain value) when the local version is the server's, else 0xffff.
  void *handleVersion(const std::string &version) override;
  OvPath ovpPath;
};

class OvSession::GetVersionAction final : public OvSession::CommonVersionAction
{
public:
  using CommonVersionAction::CommonVersionAction;
  bool buildRequest(const std::string &project, const std::string &tag, int32_t connect_timeout,
    int32_t total_timeout);

private:
  void *handleVersion(const std::string &version) override;
};

class OvSession::OvpmasterAction : public OvSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  void cancel() override;
  void onFinish(const char *url) override;
  // A status word finishes the action; a package description is the
  // result; anything else is a failed attempt of the file request.
  void onAnswer(const char *url, const OvBytes &body) override;

protected:
  // Asks the package server for a file, with its retries and fallbacks.
  bool startFileGet(const std::string &url, const OvHttpFields &fields);

private:
  OvpmasterGetFile *fileRequest = nullptr; // guarded by requestLock
};

class OvSession::GetOvpAction final : public OvSession::OvpmasterAction
{
public:
  using OvpmasterAction::OvpmasterAction;
  bool buildRequest(const std::string &project, const std::string &tag);
};

class OvSession::CheckNewerOvpAction final : public OvSession::OvpmasterAction
{
public:
  using OvpmasterAction::OvpmasterAction;
  // Sends the local description's version when the file exists.
  bool buildRequest(const OvPath &ovp_path, const std::string &project, const std::string &tag);
};

class OvSession::GetOvpVersionAction final : public OvSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  // The local version as bytes, or 7 when there is none; on this thread.
  bool buildRequest(const OvPath &ovp_path);
};
