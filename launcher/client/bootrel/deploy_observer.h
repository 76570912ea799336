// The points of a deployment and of the post-install work that a test build
// watches: it may make a step fail as a failing system call would, or stop
// the process right after one (kill -9 at every step). The program as
// shipped has no observer.
#pragma once

namespace bootrel
{
class IDeployObserver
{
public:
  // Before the step; false makes it fail. `count` is 1 for the first such step.
  virtual bool beforeStep(const char *step, unsigned count) = 0;
  virtual void afterStep(const char *step, unsigned count) = 0;

protected:
  ~IDeployObserver() = default;
};

// Counts the steps of one process for its observer (none: every step runs).
class DeploySteps
{
public:
  IDeployObserver *observer = nullptr;

  bool before(const char *step) { return !observer || observer->beforeStep(step, count(step, false)); }
  void after(const char *step)
  {
    if (observer)
      observer->afterStep(step, count(step, true));
  }

private:
  unsigned count(const char *step, bool done);

  struct Seen
  {
    const char *step;
    unsigned before, after;
  };
  Seen seen[16] = {};
};
} // namespace bootrel
