// A pure function gives the same result for the same arguments, but every
// call of an async one starts a new task.
async function [pure] f() {
  return 1
}
