// A compiler run on a real shared state and thread, for the code
// generator's tests: the listing of a script's prototypes, or the text of
// its compile error. The built-in type classes know a few methods ("len" of
// strings, arrays and tables, "keys" of tables), so that names of type
// methods can be told from plain member names.
#pragma once

#include "compiler.h"
#include "proto_listing.h"
#include "test_host.h"

#include <sqstate.h>
#include <sqvm.h>

#include <gtest/gtest.h>
#include <string.h>

inline SQInteger codegen_test_native(HSQUIRRELVM) { return 0; }

inline const SQRegBuiltinMethod *const *codegen_test_type_methods()
{
  static const SQRegBuiltinMethod lenOnly[] = {
    {"len", codegen_test_native, 1, nullptr, nullptr, 1, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
  };
  static const SQRegBuiltinMethod tableMethods[] = {
    {"len", codegen_test_native, 1, nullptr, nullptr, 1, 0},
    {"keys", codegen_test_native, 1, nullptr, nullptr, 1, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
  };
  static const SQRegBuiltinMethod *tables[SQ_BUILTIN_TYPE_CLASS_COUNT] = {};
  tables[SQ_BTC_STRING] = lenOnly;
  tables[SQ_BTC_ARRAY] = lenOnly;
  tables[SQ_BTC_TABLE] = tableMethods;
  return tables;
}

class CodegenTest : public ::testing::Test
{
protected:
  CodegenTest()
  {
    sq_vm_create_alloc_context(&ctx);
    ss = sq_vm_new<SQSharedState>(ctx, ctx);
    EXPECT_TRUE(ss->Init(codegen_test_type_methods()));
    vm = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
    vmhold = SQObjectPtr(vm);
    vm->Init(nullptr, 1024); // constant folding calls pure functions on it
  }
  ~CodegenTest() override
  {
    vmhold.Null();
    bindings.Null();
    sq_vm_delete(ctx, ss);
    sq_vm_destroy_alloc_context(&ctx);
  }

  SQAllocContext ctx = nullptr;
  SQSharedState *ss = nullptr;
  SQVM *vm = nullptr;
  SQObjectPtr vmhold;
  SQCompilation::TestHost host;
  SQObjectPtr bindings;

  SQObjectPtr str(const char *s) { return SQObjectPtr::FromString(ss, s); }

  // The listing of the script, or "ERROR: ..." when it does not compile.
  std::string compileText(const char *src, SQObjectPtr *proto = nullptr)
  {
    SQObjectPtr out;
    host.lastError.clear();
    if (!SQCompilation::compile(&host, vm, src, strlen(src), sq_type(bindings) == OT_NULL ? nullptr : &bindings,
          "test.nut", out, true))
      return host.lastError;
    if (proto)
      *proto = out;
    return proto_listing(_funcproto(out));
  }
};
