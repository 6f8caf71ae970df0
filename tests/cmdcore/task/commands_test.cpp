// The task group over an in-process transport: which road each call takes
// and the wrapped failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cmdcore/fake_transport.h"
#include "cmdcore/status_error.h"
#include "cmdcore/task/task.h"

namespace tessvar::cmdcore {
namespace {

using testing::Call;
using ::testing::ElementsAre;
using testing::FakeRuntime;
using testing::FakeTransport;
using ::testing::IsEmpty;
using testing::ProviderOf;
using testing::RunGroup;

TEST(TaskCommands, EveryCallIsAReadTheClientMayRepeat) {
  FakeRuntime fr;
  // One fixed answer serves all four commands, since the test looks at the requests and not at the
  // output.
  fr.transport = std::make_shared<FakeTransport>([](const Call&) { return std::string(R"({"ok":true})"); });
  // The runtime is shared by the runs, so the transport's log holds their calls in the order of
  // the list.
  Runtime rt = fr.runtime();
  const std::vector<std::vector<std::string>> runs = {
      {"running"}, {"history", "--status", "FAILED"}, {"get", "t-1"}, {"detail", "t-1"}};
  for (const auto& args : runs) {
    std::ostringstream out;
    support::Error err = RunGroup(task::NewTaskCmd(ProviderOf(rt)), args, out);
    ASSERT_FALSE(err) << args[0] << ": " << err.Message();
  }
  std::vector<std::string> seen;
  for (const Call& c : fr.transport->calls()) {
    // The blank before the body is added even when the body is empty, hence the trailing blank in
    // the expected GET entries.
    seen.push_back(c.method + " " + c.path + " " + c.body);
    // Holds for the history POST as well: it is a query that carries its filters in the body.
    EXPECT_TRUE(c.parallelSafe) << c.method << " " << c.path;
    EXPECT_THAT(c.headers, IsEmpty());
  }
  // Without paging flags, detail asks for limit 200 and offset 0.
  EXPECT_THAT(seen,
              ElementsAre("GET /api/task/running ", R"(POST /api/task/orvelle/history/details {"taskStatus":"FAILED"})",
                          "GET /api/task/t-1 ", "GET /api/task/orvelle/t-1/detail?limit=200&offset=0 "));
}

TEST(TaskCommands, FailuresAreWrappedWithTheCauseReachable) {
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"running"}, "获取运行中任务失败: "},
      {{"history"}, "查询任务历史失败: "},
      {{"get", "t-1"}, "获取任务详情失败: "},
      {{"detail", "t-1"}, "获取任务明细失败: "},
  };
  for (const Case& c : cases) {
    FakeRuntime fr;
    fr.transport = std::make_shared<FakeTransport>([](const Call& call) -> support::Result<std::string> {
      return support::MakeError<StatusError>(503, "API 503 Service Unavailable (" + call.path + ")", 7);
    });
    Runtime rt = fr.runtime();
    std::ostringstream out;
    support::Error err = RunGroup(task::NewTaskCmd(ProviderOf(rt)), c.args, out);
    ASSERT_TRUE(err) << c.args[0];
    // Finding the text at position 0 makes this a prefix test. It ends at /api/task/ because the
    // rest of the path differs by command.
    EXPECT_EQ(err.Message().rfind(c.prefix + "API 503 Service Unavailable (/api/task/", 0), 0u) << err.Message();
    // The added prefix must not hide the cause: the StatusError has to be found beneath it with
    // its status code and business status unchanged.
    const StatusError* status = support::As<StatusError>(err);
    ASSERT_NE(status, nullptr) << c.args[0];
    EXPECT_EQ(status->Code, 503);
    EXPECT_EQ(status->BusinessStatus, 7);
    EXPECT_EQ(fr.out.str(), "") << "nothing is printed on failure";
  }
}

}  // namespace
}  // namespace tessvar::cmdcore
