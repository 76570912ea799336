// The agent's statsd counters: "production.jnupdater.linux64." followed by
// the metric name, each counted 1, in the untagged form. The client starts
// with the first metric of the process (its host looked up within a time
// limit); a client that cannot start drops every metric. Any thread.
#pragma once

#include <string>

struct AgentTarget;

class AgentMetrics
{
public:
  AgentMetrics(std::string statsd_host, int statsd_port) : host(std::move(statsd_host)), port(statsd_port) {}

  void sendAppMetric(const char *name);
  // "target.<project>.<event>", or "target.<project>_<tag>.<event>" for a
  // target with a tag.
  void sendTargetMetric(const AgentTarget &target, const char *event);

private:
  bool start();

  std::string host;
  int port;
};

// The target metric's name. Project and tag are the target file's texts:
// every character outside [A-Za-z0-9_.-] in them becomes '_', so that no
// target can forge another metric or a field of the line.
std::string targetMetricName(const std::string &project, const std::string &tag, const char *event);
