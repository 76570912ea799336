/*
 * Brackets a scope with the begin and end calls of the installed hooks: the constructor keeps the
 * pointer it loaded, so end gets the token from the same hooks even when others are installed in
 * between.
 */
#include <util/kvl_profilerScope.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

static std::atomic<const ProfilerHooks *> installed_hooks{nullptr};

const ProfilerHooks *set_profiler_hooks(const ProfilerHooks *hooks) { return installed_hooks.exchange(hooks); }

ProfilerScope::ProfilerScope(const char *name) : hooks(installed_hooks.load(std::memory_order_acquire))
{
  if (hooks)
    token = hooks->begin(name);
}

void ProfilerScope::setDetail(const char *format, ...)
{
  if (!hooks)
    return;
  va_list args;
  va_start(args, format);
  vsnprintf(detail, sizeof(detail), format, args);
  va_end(args);
  hasDetail = true;
}

ProfilerScope::~ProfilerScope()
{
  if (hooks)
    hooks->end(token, hasDetail ? detail : nullptr);
}
