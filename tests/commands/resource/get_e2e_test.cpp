// The generic get of the resource groups end to end, through ds and page:
// ids and argument counts checked before any request, and a failed detail
// read, with nothing on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/resource_digest_fixture.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using commandtest::ResourcesE2E;
using ::testing::HasSubstr;
using testutil::RunResult;

TEST_F(ResourcesE2E, BadInputFailsWithNothingOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"ds", "get", ""}, "Error: 获取详情失败: 无效的资源 ID: \"\"\n"},
      {{"ds", "get", "..", "--assoc"}, "Error: 获取详情失败: 无效的资源 ID: \"..\"\n"},
      {{"page", "get", "."}, "Error: 获取详情失败: 无效的资源 ID: \".\"\n"},
      {{"ds", "get"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"page", "get", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"ds", "get", "ds-sales", "--validate-downstream", "--brief"},
       "Error: --validate-downstream 不能与 --brief 同时使用\n"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server_.RequestCount(), 0u) << c.err;
  }

  for (const std::string group : {"ds", "page"}) {
    RunResult missing = Run({group, "get", "nope"});
    EXPECT_EQ(missing.exitCode, 1) << group;
    EXPECT_EQ(missing.out, "") << group;
    EXPECT_THAT(missing.err, HasSubstr("Error: 获取详情失败: API 404")) << group;
  }
}

}  // namespace
}  // namespace tessvar
