// The compile wrappers of the script API: one-shot compilation, syntax
// trees kept between parsing and code generation, their imports, and the
// compiler's global switches.
//
// A kept tree's arena allocates through the allocator it was made with
// until the tree is released, so each kept tree gets an allocator of its
// own from the VM allocator, freed with the tree.
#include "compilationcontext.h"
#include "compiler.h"
#include "diagnostics.h"
#include "vmcompilerhost.h"

#include <sqclosure.h>
#include <velorn.h>

using namespace SQCompilation;

namespace
{

VMCompilerAllocator *new_tree_allocator(HSQUIRRELVM v)
{
  SQAllocContext ctx = v->_sharedstate->_alloc_ctx;
  return sq_vm_new<VMCompilerAllocator>(ctx, ctx);
}

void delete_tree_allocator(HSQUIRRELVM v, SQCompilerAllocator *alloc)
{
  sq_vm_delete(v->_sharedstate->_alloc_ctx, static_cast<VMCompilerAllocator *>(alloc));
}

// Null for a missing or null bindings handle.
const SQObjectPtr *bindings_of(const HSQOBJECT *bindings, SQObjectPtr &holder)
{
  if (!bindings || sq_type(*bindings) == OT_NULL)
    return nullptr;
  holder = *bindings;
  return &holder;
}

// Scripts compiled here may compile more (compilestring); the VM library
// reaches the compiler only through this entry.
void push_closure(HSQUIRRELVM v, const SQObjectPtr &proto)
{
  v->_sharedstate->_compile_buffer = sq_compilebuffer;
  v->Push(SQObjectPtr(SQClosure::Create(v->_sharedstate, _funcproto(proto))));
}

} // namespace

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename, SQBool raiseerror,
  const HSQOBJECT *bindings)
{
  VMCompilerHost host(v->_sharedstate, v, &v->_last_error);
  SQObjectPtr b, proto;
  if (!compile(&host, v, s, size_t(size), bindings_of(bindings, b), sourcename, proto, raiseerror != 0))
    return SQ_ERROR;
  push_closure(v, proto);
  return SQ_OK;
}

SqAstHolder *sq_allocateast(HSQUIRRELVM v)
{
  VMCompilerAllocator *alloc = new_tree_allocator(v);
  return new (alloc->alloc(sizeof(SqAstHolder))) SqAstHolder(alloc);
}

SqAstHolder *sq_parsetoast(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename,
  SQBool preserve_comments, SQBool raiseerror)
{
  VMCompilerAllocator *alloc = new_tree_allocator(v);
  VMCompilerHost host(v->_sharedstate, v, &v->_last_error, alloc);
  SqAstHolder *holder = parseToAst(&host, s, size_t(size), sourcename, preserve_comments != 0, raiseerror != 0);
  if (!holder)
    delete_tree_allocator(v, alloc);
  return holder;
}

SQRESULT sq_translateasttobytecode(HSQUIRRELVM v, SqAstHolder *holder, const HSQOBJECT *bindings, const SQChar *s,
  SQInteger size, SQBool raiseerror)
{
  VMCompilerHost host(v->_sharedstate, v, &v->_last_error, holder->arena.getAllocator());
  SQObjectPtr b, proto;
  if (!astToBytecode(&host, v, holder, bindings_of(bindings, b), s, size_t(size), proto, raiseerror != 0))
    return SQ_ERROR;
  push_closure(v, proto);
  return SQ_OK;
}

void sq_analyzeast(HSQUIRRELVM v, SqAstHolder *holder, const HSQOBJECT *bindings, const SQChar *s, SQInteger size)
{
  if (!holder)
    return;
  VMCompilerHost host(v->_sharedstate, v, &v->_last_error, holder->arena.getAllocator());
  SQObjectPtr b;
  analyzeAst(&host, v, holder, bindings_of(bindings, b), s, size_t(size));
}

SQRESULT sq_getimports(HSQUIRRELVM v, SqAstHolder *holder, SQInteger *num, SqModuleImport **imports)
{
  VMCompilerHost host(v->_sharedstate, v, &v->_last_error);
  int64_t n = 0;
  if (!getImports(&host, holder, &n, imports))
    return SQ_ERROR;
  *num = SQInteger(n);
  return SQ_OK;
}

void sq_freeimports(HSQUIRRELVM v, SQInteger num, SqModuleImport *imports)
{
  VMCompilerHost host(v->_sharedstate, v, &v->_last_error);
  freeImports(&host, num, imports);
}

void sq_releaseast(HSQUIRRELVM v, SqAstHolder *holder)
{
  if (!holder)
    return;
  SQCompilerAllocator *alloc = holder->arena.getAllocator();
  VMCompilerHost host(v->_sharedstate, v, &v->_last_error, alloc);
  releaseAst(&host, holder);
  delete_tree_allocator(v, alloc);
}

void sq_enablesyntaxwarnings(SQBool on) { enableSyntaxWarnings(on != 0); }

void sq_checktrailingspaces(HSQUIRRELVM v, const SQChar *sourcename, const SQChar *s, SQInteger size)
{
  VMCompilerHost host(v->_sharedstate, v, &v->_last_error);
  checkTrailingSpaces(&host, sourcename, s, size_t(size));
}
