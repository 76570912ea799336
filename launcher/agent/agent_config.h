// The agent's identity and the deployment values built into it.
#pragma once

#include <stdint.h>
#include <string>

// The program's version, also carried in its version note.
constexpr uint32_t AGENT_VERSION_MAJOR = 1, AGENT_VERSION_MINOR = 0, AGENT_VERSION_BUILD = 58;
constexpr const char *AGENT_VERSION = "1.0.58";
// The crash reports' product name.
constexpr const char *AGENT_PRODUCT_NAME = "BrannocNetUpdater";

// The values a deployment builds into the program (main.cpp fills them from
// the CMake cache values KV_AGENT_OVPMASTER_HOST, KV_AGENT_OVPMASTER_FALLBACK_IP
// and KV_AGENT_STATSD_HOST): the package server of a target without an
// override host, its fallback address, and the statistics service.
struct AgentDeployment
{
  std::string ovpmasterHost;
  std::string ovpmasterAddress; // empty: none
  std::string statsdHost;
  int statsdPort;
};
// The statistics service's port.
constexpr int AGENT_STATSD_PORT = 20010;
