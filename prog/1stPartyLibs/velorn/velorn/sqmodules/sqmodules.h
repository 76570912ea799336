// The module manager: one per VM, it turns the names that scripts pass to
// require and import into module values. A name denotes a native module (a
// value that native code registered before any script runs, handed out
// unchanged) or a script file, which is resolved and read through the
// file-access object, compiled with a bindings table of its own, run once
// and cached by its resolved file name. A module enters the cache only
// after its main function returned normally, so a failed one is tried again
// by the next require. Everything runs on the VM's thread; there are no
// locks.
#pragma once

#include "sqmodulesfileaccess.h"
#include "sqmodules_ref.h"

#include <velorn.h>

#include <map>
#include <string>
#include <vector>

struct SqModuleImport;

class SqModules
{
public:
  struct Module
  {
    std::string fileName; // resolved name; the cache key
    SqModulesRef exports;
    SqModulesRef stateStorage; // the module's persist table
    SqModulesRef refHolder;    // the module's keepref array
    SqModulesRef sourceName;   // as recorded in the compiled main function
    std::string moduleName;   // its __name__
  };

  // When set and false for a name, that module is refused.
  bool (*onModuleForbidden)(SqModules *manager, const char *module_name) = nullptr;
  // The raise-error flag of parsing and code generation; import failures
  // also go to the compiler error handler.
  bool raiseErrors = true;
  bool staticAnalysis = false;
  bool keepComments = false;
  void *hookUserData = nullptr;
  void (*onAstParsed)(HSQUIRRELVM vm, SQCompilation::SqAstHolder *tree, void *user_data) = nullptr;
  void (*onBytecodeGenerated)(HSQUIRRELVM vm, const HSQOBJECT &main_function, void *user_data) = nullptr;
  void (*onBeforeParse)(HSQUIRRELVM vm, const char *source_name) = nullptr;

  // The name a host gives its entry script.
  static const char *const __main__;
  // As a name: the module is named after its resolved file name.
  static const char *const __fn__;

  // The manager calls file_access->destroy() in its destructor and never
  // deletes it otherwise.
  SqModules(HSQUIRRELVM vm, ISqModulesFileAccess *file_access);
  ~SqModules();
  SqModules(const SqModules &) = delete;
  SqModules &operator=(const SqModules &) = delete;

  HSQUIRRELVM getVM() const { return sqvm; }

  // Loads the script module, or hands back the cached exports. False with
  // the error text; with must_exist false a file that cannot be read is
  // success with null exports. The VM stack is left as it was. A host's
  // entry script may get `arguments` after `this`, in its vargv.
  bool requireModule(const char *requested, bool must_exist, const char *name, SQRetainedObject &exports,
    std::string &error, const std::vector<SQRetainedObject> *arguments = nullptr);

  // A non-empty name not registered yet; otherwise an assertion report and
  // false, the first registration staying.
  bool addNativeModule(const char *name, const HSQOBJECT &exports);
  // A new table filled by `reg` (called with the table on top) under the name.
  void registerStdLibNativeModule(const char *name, SQRESULT (*reg)(HSQUIRRELVM));
  void registerMathLib();
  void registerDebugLib();
  // "iostream": the stream base class and the blob library.
  void registerIoStreamLib();
  // "io": the file library; registers "iostream" first when it is missing.
  void registerIoLib();
  void registerStringLib();
  void registerSystemLib();
  void registerDateTimeLib();

  // The per-module bindings: require and require_optional, then persist,
  // keepref, __name__, __filename__ and __static_analysis__.
  void bindRequireApi(const HSQOBJECT &bindings);
  void bindModuleApi(const HSQOBJECT &bindings, const HSQOBJECT &state_storage, const HSQOBJECT &ref_holder,
    const char *name, const char *file_name);

  // Runs every handler registered with on_module_unload once, in order; a
  // failing one is reported through the error print function.
  void callAndClearUnloadHandlers(bool is_app_closing);

  // The registered native module names in byte order, as a new array on top
  // of the stack.
  void pushNativeModuleNames();

private:
  friend struct SqModulesNatives;

  bool compileScript(const char *text, SQInteger length, const char *resolved, const char *requested,
    const HSQOBJECT &bindings, SQRetainedObject &main_function, std::string &error,
    SQCompilation::SqAstHolder **tree_out);
  bool compileScriptImpl(const char *text, SQInteger length, const char *resolved, const HSQOBJECT &bindings,
    SQRetainedObject &main_function, std::string &inner_error, SQCompilation::SqAstHolder **tree_out);
  bool importModules(const char *source_name, const HSQOBJECT &bindings, const SqModuleImport *imports,
    SQInteger count, std::string &error);
  bool importOne(const char *source, const SqModuleImport &imp, const HSQOBJECT &bindings, std::string &error);
  bool checkCircularRequire(const char *requested, const std::string &resolved, std::string &error) const;
  // Pushes the module's persist table: the one of its previous load, or a new one.
  void pushStateStorage(const std::string &resolved) const;
  void bindBaseLib(const HSQOBJECT &bindings);
  bool isForbidden(const char *name) { return onModuleForbidden && !onModuleForbidden(this, name); }

  std::vector<Module> loadedModules;
  std::vector<Module> prevModules;
  std::map<std::string, SqModulesRef> nativeModules;
  std::vector<std::string> runningScripts;
  std::vector<SqModulesRef> unloadHandlers;
  bool unloadHandlersCalled = false;
  HSQUIRRELVM sqvm;
  ISqModulesFileAccess *fileAccess;
};
