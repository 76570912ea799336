// The prototype code links against the thread's push, which the VM library
// gains with its interpreter. Until then this weak definition lets the
// compiler tests link; the library's own definition replaces it.
#include <sqvm.h>

__attribute__((weak)) void SQVM::Push(const SQObjectPtr &o) { _stack[_top++] = o; }
