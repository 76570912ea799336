// Loading a script module: resolve, check for a cycle, read, bind, compile
// (resolving the import directives on the way), run, cache. Every failure
// leaves the manager and the VM stack as they were before the request.
#include "sqmodules.h"
#include "sqmodules_format.h"

#include <sqmoduleimport.h>
#include <util/kvl_fatal.h>

#include <stdio.h>
#include <string.h>

namespace
{
using sqmodules_detail::format;

// Pops the runningScripts entry that a scope pushed, on every path out.
struct RunningScript
{
  // The name is copied, and the destructor pops whatever entry is last, so these scopes must end
  // in the reverse order of their start.
  std::vector<std::string> &stack;
  RunningScript(std::vector<std::string> &s, const char *name) : stack(s) { stack.emplace_back(name); }
  ~RunningScript() { stack.pop_back(); }
};

const char kUtf8Bom[] = "\xEF\xBB\xBF";

// The source name the compiled main function records.
SqModulesRef source_name_of(HSQUIRRELVM v, const HSQOBJECT &main_function)
{
  SQFunctionInfo info;
  if (sq_ext_getfuncinfo(&main_function, &info) < 0 || !info.source)
    return SqModulesRef();
  sq_pushstring(v, info.source, -1);
  HSQOBJECT name;
  // The reference must count the string before the pop, which could otherwise drop its last
  // holder.
  sq_getstackobj(v, -1, &name);
  SqModulesRef held(v, name);
  sq_pop(v, 1);
  return held;
}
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
  // Outermost script first: when a.nut requires b.nut and that requires a.nut again, the list is
  // a.nut, b.nut.
  for (const std::string &s : runningScripts)
    error += "\n * " + s;
  return false;
}

// Leaves one value on the stack: the persist table of the prevModules entry with this file name,
// so that its values carry over, or else a new table.
void SqModules::pushStateStorage(const std::string &resolved) const
{
  for (const Module &m : prevModules)
    if (m.fileName == resolved)
    {
      sq_pushobject(sqvm, m.stateStorage.get());
      return;
    }
  sq_newtable(sqvm);
}

void SqModules::bindBaseLib(const HSQOBJECT &bindings)
{
  sq_pushobject(sqvm, bindings);
  SQRESULT r = sq_registerbaselib(sqvm);
  KVL_ASSERTF(r >= 0, "Failed to bind the base library");
  sq_pop(sqvm, 1);
}

// True does not prove that a module was loaded: a missing file with must_exist false also gives
// true, with exports left empty and nothing cached. Compile and run errors fail the request
// whatever must_exist says.
bool SqModules::requireModule(const char *requested, bool must_exist, const char *name, SQRetainedObject &exports,
  std::string &error, const std::vector<SQRetainedObject> *arguments)
{
  error.clear();
  exports.reset();
  std::string resolved;
  fileAccess->resolveFileName(requested, runningScripts.empty() ? nullptr : runningScripts.back().c_str(), resolved);
  // A script enters loadedModules after its body has finished, so a running one is not found in
  // the cache below; without this check a cycle would load it again and again.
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
      exports = SQRetainedObject(m.exports.get());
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

  // The persist table, the keepref array and the bindings stay on the stack
  // until the request ends.
  SQInteger top = sq_gettop(sqvm);
  // __fn__ is a marker recognised by its address, not by its text; it names the module after its
  // resolved file.
  std::string moduleName = name == __fn__ ? resolved : std::string(name);
  HSQOBJECT stateStorage, refHolder, bindings;
  pushStateStorage(resolved);
  sq_getstackobj(sqvm, -1, &stateStorage);
  sq_newarray(sqvm, 0);
  sq_getstackobj(sqvm, -1, &refHolder);
  sq_newtable(sqvm);
  sq_getstackobj(sqvm, -1, &bindings);
  bindBaseLib(bindings);
  bindModuleApi(bindings, stateStorage, refHolder, moduleName.c_str(), resolved.c_str());
  bindRequireApi(bindings);

  // The terminating zero stays behind the text but out of its length: the
  // lexer reads a zero byte as a character of the source.
  const char *text = buffer.data();
  // A file of 10 bytes arrives as 11 and gives length 10; an empty one gives 0.
  SQInteger length = SQInteger(buffer.size()) - 1;
  if (length >= 3 && memcmp(text, kUtf8Bom, 3) == 0)
  {
    text += 3;
    length -= 3;
  }
  if (staticAnalysis)
    sq_checktrailingspaces(sqvm, resolved.c_str(), text, length);

  SQCompilation::SqAstHolder *tree = nullptr;
  SQRetainedObject mainFunction;
  if (!compileScript(text, length, resolved.c_str(), requested, bindings, mainFunction, error,
        staticAnalysis ? &tree : nullptr))
  {
    sq_releaseast(sqvm, tree);
    sq_settop(sqvm, top);
    return false;
  }

  {
    // Covers both the run and the analysis: requires made meanwhile resolve against this script,
    // and a request for it is reported as a cycle.
    RunningScript running(runningScripts, resolved.c_str());
    sq_pushobject(sqvm, mainFunction.get());
    sq_pushnull(sqvm);
    SQInteger nargs = arguments ? SQInteger(arguments->size()) : 0;
    sq_reservestack(sqvm, nargs);
    for (SQInteger i = 0; i < nargs; i++)
      sq_pushobject(sqvm, (*arguments)[size_t(i)].get());
    if (sq_call(sqvm, 1 + nargs, SQTrue, SQTrue) < 0)
    {
      error = format("Failed to run script %s (%s)", requested, resolved.c_str());
      sq_settop(sqvm, top);
      sq_releaseast(sqvm, tree);
      return false;
    }
    HSQOBJECT ret;
    // The call has left the function and its result on the stack; exports must hold the result
    // before both are popped.
    sq_getstackobj(sqvm, -1, &ret);
    exports = SQRetainedObject(ret);
    sq_pop(sqvm, 2);
    // Cached only after a successful run, so a failed module runs again at the next request. The
    // references are taken while the stack still holds the table and the array.
    loadedModules.push_back(Module{resolved, SqModulesRef(sqvm, exports.get()), SqModulesRef(sqvm, stateStorage),
      SqModulesRef(sqvm, refHolder), source_name_of(sqvm, mainFunction.get()), moduleName});
    // After the body has run, so that the analyzer's require calls find
    // the modules it loaded already cached.
    if (tree)
    {
      HSQOBJECT b = bindings;
      sq_analyzeast(sqvm, tree, &b, text, length);
    }
  }
  sq_releaseast(sqvm, tree);
  sq_settop(sqvm, top);
  return true;
}

bool SqModules::compileScript(const char *text, SQInteger length, const char *resolved, const char *requested,
  const HSQOBJECT &bindings, SQRetainedObject &main_function, std::string &error, SQCompilation::SqAstHolder **tree_out)
{
  std::string inner;
  if (compileScriptImpl(text, length, resolved, bindings, main_function, inner, tree_out))
    return true;
  // inner stays empty when parsing fails, and the message then ends after the file names; a failed
  // import adds its text after a colon.
  error = format("Failed to compile file %s (%s)", requested, resolved);
  if (!inner.empty())
    error += ": " + inner;
  return false;
}

// On success the tree goes to the caller through tree_out, or is released here when tree_out is
// null. On failure a parsed tree is released here and main_function stays empty.
bool SqModules::compileScriptImpl(const char *text, SQInteger length, const char *resolved,
  const HSQOBJECT &bindings, SQRetainedObject &main_function, std::string &inner_error,
  SQCompilation::SqAstHolder **tree_out)
{
  main_function.reset();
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
    // Clearing the caller's pointer keeps requireModule, which releases its tree after a failure
    // too, from releasing this one twice.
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
  // Freed before the result is looked at, so that the failing path frees the list too.
  if (got >= 0)
    sq_freeimports(sqvm, count, imports);
  if (!imported)
    return fail();

  // The generated code takes the bindings as constants: no script may
  // change them afterwards.
  sq_pushobject(sqvm, bindings);
  // The freeze pushes a second handle on top; removing the slot below leaves just the frozen one.
  sq_freeze(sqvm, -1);
  sq_remove(sqvm, -2);
  HSQOBJECT frozen;
  sq_getstackobj(sqvm, -1, &frozen);
  bool translated = sq_translateasttobytecode(sqvm, tree, &frozen, text, length, raiseErrors) >= 0;
  // On success the function lies above the frozen bindings, so slot -2 goes; on failure the
  // bindings are on top.
  sq_remove(sqvm, translated ? -2 : -1);
  if (!translated)
    return fail();
  HSQOBJECT fn;
  sq_getstackobj(sqvm, -1, &fn);
  main_function = SQRetainedObject(fn);
  if (onBytecodeGenerated)
    onBytecodeGenerated(sqvm, main_function.get(), hookUserData);
  if (!tree_out)
    sq_releaseast(sqvm, tree);
  sq_pop(sqvm, 1);
  return true;
}
