// workflow tree end to end over routes of the test's own: the real binary
// against the fake BI server, with a signed-in profile in a private
// configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/signed_in_server.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using testutil::RunResult;

class WorkflowTreeE2E : public commandtest::SignedInServerTest {};

// The root, one folder, the flow inside it and a second flow beside the folder: four nodes, which
// is the count the printed header must give, so the root is counted too.
const char* kFlowTree = R"({"response":{"name":"工作流","id":"root","contents":[
  {"name":"每日","id":"d1","contents":[{"name":"同步订单","id":"f1"}]},
  {"name":"月度汇总","id":"f2"}]}})";

TEST_F(WorkflowTreeE2E, WorkflowTreePrintsTheDirectoryTree) {
  server_.Route("GET", "/api/directory/MASTER_FLOW/authorized-tree", fakebi::JSON(kFlowTree));
  // The surplus positional argument must be accepted and must not change the output.
  RunResult r = Run({"workflow", "tree", "ignored-arg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "🔁 MASTER_FLOW (工作流/经典数据流) 目录结构\n"
            "===================================================\n"
            "总共 4 个节点\n"
            "\n"
            "工作流 (root)\n"
            "├── 每日 (d1)\n"
            "│   └── 同步订单 (f1)\n"
            "└── 月度汇总 (f2)\n");

  // With --raw the body passes through byte for byte, including the line breaks inside the
  // literal, and gains just one closing newline.
  RunResult raw = Run({"workflow", "tree", "--raw"});
  EXPECT_EQ(raw.out, std::string(kFlowTree) + "\n");

  // Registering the same method and path again changes the answer for the runs that follow, so the
  // order of these blocks matters.
  server_.Route("GET", "/api/directory/MASTER_FLOW/authorized-tree", fakebi::Text("<html>gateway</html>"));
  RunResult text = Run({"workflow", "tree"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "<html>gateway</html>\n") << "an unreadable answer is printed once and nothing after it";

  // An HTTP failure, unlike an unreadable body, ends with exit code 1. Just the start of the
  // message is pinned; the text after the status is left open.
  server_.Route("GET", "/api/directory/MASTER_FLOW/authorized-tree", fakebi::ErrorBody(500, 500, "boom"));
  RunResult failed = Run({"workflow", "tree"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, ::testing::StartsWith("Error: 获取目录树失败: API 500"));

  RunResult help = Run({"workflow", "--help"});
  EXPECT_THAT(help.out, HasSubstr("获取工作流目录树"));
}

}  // namespace
}  // namespace tessvar
