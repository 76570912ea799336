// The sources a Computed finds in the function it runs, without running
// it: scripts whose observables reach the function as compile-time
// constants, as imported names do.
#include <velorn/sqfrp.h>

#include <gtest/gtest.h>
#include <sqmodulesfileaccess.h>
#include <velornModulesTestVm.h>

#include <memory>
#include <string>

namespace
{
TEST(FrpSources, ImportedObservablesAreFoundAmongConstantsOfNestedFunctionsToo)
{
  SqModulesKorvelFileAccess files;
  VelornModulesTestVm vm(&files);
  sqfrp::bind_frp_classes(vm.modules.get());
  auto graph = std::make_unique<sqfrp::ObservablesGraph>(vm.v, "test");
  std::string error;
  EXPECT_TRUE(vm.runMain(KV_TEST_DATA_DIR "/constant_sources.nut", error)) << error;
  EXPECT_EQ(vm.printed, "sources: #constant #constant\n"
                        "after set: 20 3\n"
                        "plain constant: Computed must have at least one source observable\n");
  graph->shutdown(true);
  vm.close();
  graph.reset();
}
} // namespace
