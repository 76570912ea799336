// Loading a script module: resolve, check for a cycle, read, bind, compile
// (resolving the import directives on the way), run, cache. Every failure
// leaves the manager and the VM stack as they were before the request.
#include "sqmodules.h"
#include "sqmodules_format.h"

#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqmoduleimport.h>
#include <sqarray.h>
#include <sqtable.h>
#include <util/kvl_fatal.h>

#include <stdio.h>
#include <string.h>

namespace
{
using sqmodules_detail::format;

// Pops the runningScripts entry that a scope pushed, on every path out.
struct RunningScript
{
  std::vector<std::string> &stack;
  RunningScript(std::vector<std::string> &s, const char *name) : stack(s) { stack.emplace_back(name); }
  ~RunningScript() { stack.pop_back(); }
};

const char kUtf8Bom[] = "\xEF\xBB\xBF";
} // namespace

bool SqModules::checkCircularRequire(const char *requested, const std::string &resolved, std::string &error) const
{
  bool running = false;
  for (const std::string &s : runningScripts)
    running = running || s == resolved;
  if (!running)
    return true;
  error = format("Required script %s (%s) is currently being executed, possible circular require() call.\n"
                 "require() stack:",
    requested, resolved.c_str());
  for (const std::string &s : runningScripts)
    error += "\n * " + s;
  return false;
}

SQObjectPtr SqModules::setupStateStorage(const std::string &resolved) const
{
  for (const Module &m : prevModules)
    if (m.fileName == resolved)
      return m.stateStorage.get();
  return SQObjectPtr(SQTable::Create(sqvm->_sharedstate, 0));
}

void SqModules::bindBaseLib(const SQObjectPtr &bindings)
{
  sq_pushobject(sqvm, bindings);
  SQRESULT r = sq_registerbaselib(sqvm);
  KVL_ASSERTF(r >= 0, "Failed to bind the base library");
  sq_pop(sqvm, 1);
}

bool SqModules::requireModule(const char *requested, bool must_exist, const char *name, SQObjectPtr &exports,
  std::string &error, const std::vector<SQObjectPtr> *arguments)
{
  error.clear();
  exports.Null();
  std::string resolved;
  fileAccess->resolveFileName(requested, runningScripts.empty() ? nullptr : runningScripts.back().c_str(), resolved);
  if (!checkCircularRequire(requested, resolved, error))
    return false;
  if (isForbidden(requested))
  {
    error = format("Module '%s' is forbidden", requested);
    return false;
  }
  for (const Module &m : loadedModules)
    if (m.fileName == resolved)
    {
      exports = m.exports.get();
      return true;
    }
  std::vector<char> buffer;
  if (!fileAccess->readFile(resolved.c_str(), requested, buffer, error))
  {
    if (must_exist)
      return false;
    error.clear();
    return true;
  }

  SQInteger top = sq_gettop(sqvm);
  std::string moduleName = name == __fn__ ? resolved : std::string(name);
  SQObjectPtr stateStorage = setupStateStorage(resolved);
  SQObjectPtr refHolder(SQArray::Create(sqvm->_sharedstate, 0));
  SQObjectPtr bindings(SQTable::Create(sqvm->_sharedstate, 0));
  bindBaseLib(bindings);
  bindModuleApi(bindings, stateStorage, refHolder, moduleName.c_str(), resolved.c_str());
  bindRequireApi(bindings);

  // The terminating zero stays behind the text but out of its length: the
  // lexer reads a zero byte as a character of the source.
  const char *text = buffer.data();
  SQInteger length = SQInteger(buffer.size()) - 1;
  if (length >= 3 && memcmp(text, kUtf8Bom, 3) == 0)
  {
    text += 3;
    length -= 3;
  }
  if (staticAnalysis)
    sq_checktrailingspaces(sqvm, resolved.c_str(), text, length);

  SQCompilation::SqAstHolder *tree = nullptr;
  SQObjectPtr mainFunction;
  if (!compileScript(text, length, resolved.c_str(), requested, bindings, mainFunction, error,
        staticAnalysis ? &tree : nullptr))
  {
    sq_releaseast(sqvm, tree);
    KVL_ASSERT(sq_gettop(sqvm) == top);
    return false;
  }

  SQObjectPtr result;
  {
    RunningScript running(runningScripts, resolved.c_str());
    sq_pushobject(sqvm, mainFunction);
    sq_pushnull(sqvm);
    SQInteger nargs = arguments ? SQInteger(arguments->size()) : 0;
    sq_reservestack(sqvm, nargs);
    for (SQInteger i = 0; i < nargs; i++)
      sq_pushobject(sqvm, (*arguments)[size_t(i)]);
    if (sq_call(sqvm, 1 + nargs, SQTrue, SQTrue) < 0)
    {
      error = format("Failed to run script %s (%s)", requested, resolved.c_str());
      sq_settop(sqvm, top);
      sq_releaseast(sqvm, tree);
      return false;
    }
    HSQOBJECT ret;
    sq_getstackobj(sqvm, -1, &ret);
    result = SQObjectPtr(ret);
    sq_pop(sqvm, 2);
    exports = result;
    SQObjectPtr sourceName = _closure(mainFunction)->_function->_sourcename;
    loadedModules.push_back(Module{resolved, SqModulesRef(sqvm, exports), SqModulesRef(sqvm, stateStorage),
      SqModulesRef(sqvm, refHolder), SqModulesRef(sqvm, sourceName), moduleName});
    // After the body has run, so that the analyzer's require calls find
    // the modules it loaded already cached.
    if (tree)
    {
      HSQOBJECT b = bindings;
      sq_analyzeast(sqvm, tree, &b, text, length);
    }
  }
  sq_releaseast(sqvm, tree);
  KVL_ASSERT(sq_gettop(sqvm) == top);
  return true;
}

bool SqModules::compileScript(const char *text, SQInteger length, const char *resolved, const char *requested,
  const SQObjectPtr &bindings, SQObjectPtr &main_function, std::string &error, SQCompilation::SqAstHolder **tree_out)
{
  std::string inner;
  if (compileScriptImpl(text, length, resolved, bindings, main_function, inner, tree_out))
    return true;
  error = format("Failed to compile file %s (%s)", requested, resolved);
  if (!inner.empty())
    error += ": " + inner;
  return false;
}

bool SqModules::compileScriptImpl(const char *text, SQInteger length, const char *resolved,
  const SQObjectPtr &bindings, SQObjectPtr &main_function, std::string &inner_error,
  SQCompilation::SqAstHolder **tree_out)
{
  main_function.Null();
  if (onBeforeParse)
    onBeforeParse(sqvm, resolved);
  SQCompilation::SqAstHolder *tree =
    sq_parsetoast(sqvm, text, length, resolved, staticAnalysis || keepComments, raiseErrors);
  if (!tree)
    return false;
  if (tree_out)
    *tree_out = tree;
  if (onAstParsed)
    onAstParsed(sqvm, tree, hookUserData);

  auto fail = [&]() {
    sq_releaseast(sqvm, tree);
    if (tree_out)
      *tree_out = nullptr;
    return false;
  };
  SQInteger count = 0;
  SqModuleImport *imports = nullptr;
  SQRESULT got = sq_getimports(sqvm, tree, &count, &imports);
  KVL_ASSERTF(got >= 0, "sq_getimports failed");
  bool imported = got < 0 || importModules(resolved, bindings, imports, count, inner_error);
  if (got >= 0)
    sq_freeimports(sqvm, count, imports);
  if (!imported)
    return fail();

  SQObjectPtr frozen = bindings;
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  if (sq_translateasttobytecode(sqvm, tree, &frozen, text, length, raiseErrors) < 0)
    return fail();
  HSQOBJECT fn;
  sq_getstackobj(sqvm, -1, &fn);
  main_function = SQObjectPtr(fn);
  if (onBytecodeGenerated)
    onBytecodeGenerated(sqvm, main_function, hookUserData);
  if (!tree_out)
    sq_releaseast(sqvm, tree);
  sq_pop(sqvm, 1);
  return true;
}
