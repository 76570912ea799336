// The jnagent program: the agent with the deployment values this build
// names, and its version note.
#include "agent_main.h"

#include <fileVersion.h>

KV_FILE_VERSION_NOTE(AGENT_VERSION_MAJOR, AGENT_VERSION_MINOR, AGENT_VERSION_BUILD, 0);

int main(int argc, char **argv)
{
  const AgentDeployment deployment{KV_AGENT_OVPMASTER_HOST, KV_AGENT_OVPMASTER_FALLBACK_IP, KV_AGENT_STATSD_HOST, AGENT_STATSD_PORT};
  return agent_process_entry(argc, argv, deployment);
}
