// The download engine as a program makes it: one loader per process, the
// engine object behind IOvmira2Downloader, with what a program sets on it
// beyond the slot table (the key package descriptions are signed with, the
// switch that keeps the engine to this machine's loopback) and the session
// settings those slots have made. Every method may be called from any
// thread.
#pragma once

#include "ovd_interfaces.h"

#include <ov_path.h>

#include <stdint.h>
#include <string>

class IOvdLoader : public IOvmira2Downloader
{
public:
  // The package-description store lives in the user's data folder
  // ($XDG_DATA_HOME/Brannoc/downloads, else ~/.local/share/...), or in
  // `store_folder` (empty: no store). The caller ends it with release.
  // A character locale that is not UTF-8 is made so (LC_CTYPE only, see
  // use_utf8_character_locale): create the loader before other threads of
  // the program use the locale.
  static IOvdLoader *create();
  static IOvdLoader *create(const OvPath &store_folder);

  // The PEM public key that package descriptions must be signed with.
  virtual void setOvpSignKey(const std::string &pem) = 0;
  // A developer switch: unsigned or badly signed descriptions are used too.
  virtual void setAllowUnsignedOvp(bool allow) = 0;
  virtual std::string ovpSignKey() = 0;
  virtual bool allowUnsignedOvp() = 0;

  struct Settings
  {
    uint16_t listenPortFirst = 27032, listenPortLast = 27042;
    bool dht = true, lsd = true, peerExchange = true, auxFlag = false, metadataExchange = true, utp = true;
    bool forceIncomingEncryption = false, forceOutgoingEncryption = false, preferRc4 = false;
    int32_t encryptionLevel = 3;
    int32_t httpSeedSpeedMin = 0, httpSeedSpeedGood = 0;
    int32_t foreignCdnTimeout = 300, highbandCheckInterval = 60;
    int32_t downloadLimit = 0, uploadLimit = 0;
    bool silentMode = false;
    int32_t silentDownloadLimit = 0, silentConnections = 50;
    // Settings of the deployment, not of the launcher's slots (tests turn
    // them off): the DHT's bootstrap routers, the port mappings and the one
    // address listened on (empty: every interface, IPv4 and IPv6).
    std::string dhtBootstrapNodes = "router.bittorrent.com:6881";
    bool upnp = true, natpmp = true;
    std::string listenAddress;
  };
  // What the slots have set so far.
  virtual Settings settings() = 0;
  // Nothing leaves this machine's loopback: no DHT and no bootstrap router,
  // no local service discovery, no UPnP or NAT-PMP, listening on 127.0.0.1
  // only. What every test, tool and benchmark uses. The DHT and local
  // discovery stop at once on a running session; the rest holds from the
  // session's start.
  virtual void setLoopbackOnly() = 0;

protected:
  ~IOvdLoader() = default;
};
