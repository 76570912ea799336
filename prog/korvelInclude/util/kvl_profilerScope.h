// Named scopes for an attached sampling or tracing profiler. A program that
// has one installs its hooks; without them (the normal case) a scope costs
// one atomic load and formats nothing.
#pragma once

struct ProfilerHooks
{
  // Called when a scope opens; the answer is handed to `end`.
  void *(*begin)(const char *name);
  // Called when the scope closes, with the detail text it was given (null
  // when none).
  void (*end)(void *token, const char *detail);
};

// Installs the hooks (null removes them) and returns the previous ones. The
// hooks must outlive every scope opened while they were installed.
const ProfilerHooks *set_profiler_hooks(const ProfilerHooks *hooks);

class ProfilerScope
{
public:
  explicit ProfilerScope(const char *name);
  ~ProfilerScope();

  // A printf-style text reported with the scope (counts known only once its
  // work is done); formatted only when hooks are installed.
  void setDetail(const char *format, ...) __attribute__((format(printf, 2, 3)));

  ProfilerScope(const ProfilerScope &) = delete;
  ProfilerScope &operator=(const ProfilerScope &) = delete;

private:
  const ProfilerHooks *hooks;
  void *token = nullptr;
  bool hasDetail = false;
  char detail[96];
};
