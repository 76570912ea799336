// The package-server override file "ovpmaster.blk" that a game or launcher
// folder may hold: it replaces the package server's host, adds fallback
// hosts and an address. Each folder's file is read once per process and
// kept; a changed file is seen by the next process only. One thread at a
// time: the cache has no lock.
#pragma once

#include <ov_path.h>

#include <string>
#include <vector>

struct OvpmasterConfig
{
  std::string host;                  // replaces the host of the built-in URLs; empty: keep them
  std::string ip;                    // a further address of the server for the fallback requests
  std::vector<std::string> fallback; // hosts tried in turn after the main one, in file order
};

// Reads "<folder>/ovpmaster.blk" into an empty configuration; a missing or
// unparsable file leaves it empty (the parser reports its own errors).
void loadOvpmasterConfig(OvpmasterConfig &config, const OvPath &folder);

// The folder's configuration, read on first use. Folders compare exactly:
// on this file system two spellings in different letter case are two
// folders.
const OvpmasterConfig &getOvpmasterConfig(const OvPath &folder);
const std::string &getOvpmasterHost(const OvPath &folder);
const std::string &getOvpmasterIp(const OvPath &folder);
const std::vector<std::string> &getOvpmasterFallbackHosts(const OvPath &folder);
