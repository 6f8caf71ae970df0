// The workflow group over an in-process transport: what each command sends
// and through which road, and how failures and unreadable answers come out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "cmdcore/fake_transport.h"
#include "cmdcore/status_error.h"
#include "cmdcore/workflow/workflow.h"

namespace tessvar::cmdcore {
namespace {

using testing::Call;
using ::testing::ElementsAreArray;
using testing::FakeRuntime;
using testing::FakeTransport;
using ::testing::IsEmpty;
using testing::ProviderOf;

// Method and path joined by a blank: the form in which the transport is given its canned answers
// and in which Sent starts its entries.
const char* kDefinitionPath = "GET /api/offline-dev/process/wf-1/select-by-id";
const char* kListKey = "POST /api/offline-dev/process/list-paging";
// The blank in "d 1" shows up as "d+1" in the queries that take their domain from this definition,
// which sets it apart from the runtime's own domain.
const char* kDefinition = R"({"response":{"domId":"d 1","name":"W","processDefinitionJson":{"tasks":[
    {"id":"t","name":"流","dataFlowNode":true,"params":{"processDefinitionId":"df"}}]}}})";

// Runs the group built over `rt` with `args`; the framework's error.
support::Error RunWorkflow(const Runtime& rt, std::vector<std::string> args) {
  // A new command tree is built for each call, so no option value carries over between cases.
  auto group = workflow::NewWorkflowCmd(ProviderOf(rt));
  std::ostringstream sink;
  // What the command framework itself writes goes to the sink and is dropped. The tests read the
  // commands' results from the runtime's own output, which this leaves alone.
  group->SetOut(&sink);
  group->SetErr(&sink);
  group->SetArgs(std::move(args));
  return group->Execute().err;
}

// Lists the recorded calls in order as "METHOD path", with a blank and the body added when there
// is one. Calls without a body thus equal their key exactly.
std::vector<std::string> Sent(const FakeTransport& t) {
  std::vector<std::string> out;
  for (const Call& c : t.calls()) out.push_back(c.method + " " + c.path + (c.body.empty() ? "" : " " + c.body));
  return out;
}

// Both schedule commands read the definition first, because its domId goes into their second
// request. An instance is asked for with the runtime's domain, acme, unless --workflow-id names a
// workflow, whose definition then supplies d+1. The list command follows its page with one
// definition read for each of the two workflows listed, in list order.
TEST(WorkflowCommands, EveryCallIsADeclaredRead) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sent;
  } cases[] = {
      {{"get", "wf-1"}, {kDefinitionPath}},
      {{"lineage", "wf-1"}, {kDefinitionPath}},
      {{"schedule", "get", "wf-1"}, {kDefinitionPath, "GET /api/offline-dev/process/wf-1/schedule/info?domId=d+1"}},
      {{"schedule", "event", "wf-1"},
       {kDefinitionPath, "GET /api/offline-dev/event/trigger/config?domId=d+1&processDefinitionId=wf-1"}},
      {{"alert", "get", "wf-1"}, {"GET /api/offline-dev/alert/fetch/wf-1/details"}},
      {{"permission", "get", "wf-1"},
       {R"(POST /api/resource-authenticate/batch-get-resource-permission {"resources":[{"resourceId":"wf-1","resourceType":"MASTER_FLOW"}]})"}},
      {{"instance", "get", "i-1"}, {"GET /api/offline-dev/process/instance/i-1/select-by-id?domId=acme"}},
      {{"instance", "get", "i-1", "--workflow-id", "wf-1"},
       {kDefinitionPath, "GET /api/offline-dev/process/instance/i-1/select-by-id?domId=d+1"}},
      {{"list", "--page-size", "2"},
       {R"(POST /api/offline-dev/process/list-paging {"isAll":true,"isFetchChildDirs":true,"orderBy":"update_time","orderType":"desc","pageNo":1,"pageSize":2,"processType":"PROCESS","searchType":"ALL"})",
        kDefinitionPath, "GET /api/offline-dev/process/wf-2/select-by-id"}},
      {{"tree"}, {"GET /api/directory/MASTER_FLOW/authorized-tree"}},
  };
  for (const Case& c : cases) {
    FakeRuntime fr;
    fr.transport = std::make_shared<FakeTransport>([](const Call&) { return std::string(R"({"response":{}})"); });
    // Only the answers this case's calls ask for; every other call gets the
    // handler's empty answer.
    auto sends = [&c](const std::string& key) {
      // Matches an entry that is the key itself or the key followed by a blank and a body, as the
      // list POST is. Asking for the blank keeps a key from matching a longer path that merely
      // begins with it.
      return std::any_of(c.sent.begin(), c.sent.end(),
                         [&key](const std::string& s) { return s == key || s.rfind(key + " ", 0) == 0; });
    };
    if (sends(kDefinitionPath)) fr.transport->answer(kDefinitionPath, kDefinition);
    if (sends(kListKey)) {
      fr.transport->answer(
          kListKey, R"({"response":{"totalList":[{"processDefinitionId":"wf-1"},{"processDefinitionId":"wf-2"}]}})");
    }
    Runtime rt = fr.runtime();
    // Set on the copy handed to the command, so that acme in a query can come from nowhere but the
    // runtime.
    rt.Domain = "acme";
    support::Error err = RunWorkflow(rt, c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_FALSE(err) << label << ": " << err.Message();
    // The order counts too: a definition read has to come before the request that uses its domain.
    EXPECT_THAT(Sent(*fr.transport), ElementsAreArray(c.sent)) << label;
    for (const Call& call : fr.transport->calls()) {
      // The POST calls for list and permission are included, since they look things up as well.
      EXPECT_TRUE(call.parallelSafe) << label << " " << call.path;
      EXPECT_THAT(call.headers, IsEmpty());
    }
  }
}

// Commands that make two requests appear twice. With definitionReads false the first request
// fails, and the count of 1 shows that the second was not tried. With it true the definition is
// answered and the failure moves to the second request, which has its own prefix: "查询工作流失败"
// becomes "查询调度失败" for schedule get.
TEST(WorkflowCommands, FailuresAreWrappedWithTheCauseReachable) {
  struct Case {
    std::vector<std::string> args;
    bool definitionReads;  // whether the definition read succeeds
    std::string prefix;
    size_t calls;
  } cases[] = {
      {{"list"}, false, "查询失败: ", 1},
      {{"get", "wf-1"}, false, "查询详情失败: ", 1},
      {{"lineage", "wf-1"}, false, "查询工作流血缘失败: ", 1},
      {{"schedule", "get", "wf-1"}, false, "查询工作流失败: ", 1},
      {{"schedule", "get", "wf-1"}, true, "查询调度失败: ", 2},
      {{"schedule", "event", "wf-1"}, false, "查询工作流失败: ", 1},
      {{"schedule", "event", "wf-1"}, true, "查询事件调度失败: ", 2},
      {{"alert", "get", "wf-1"}, false, "查询告警失败: ", 1},
      {{"permission", "get", "wf-1"}, false, "查询权限失败: ", 1},
      {{"instance", "get", "i-1"}, false, "查询实例失败: ", 1},
      {{"instance", "get", "i-1", "--workflow-id", "wf-1"}, false, "查询工作流失败: ", 1},
      {{"instance", "get", "i-1", "--workflow-id", "wf-1"}, true, "查询实例失败: ", 2},
  };
  for (const Case& c : cases) {
    FakeRuntime fr;
    fr.transport = std::make_shared<FakeTransport>([](const Call& call) -> support::Result<std::string> {
      return support::MakeError<StatusError>(503, "API 503 Service Unavailable (" + call.path + ")", 7);
    });
    // A canned answer wins over the failing handler for this one key, while all other calls still
    // get the 503.
    if (c.definitionReads) fr.transport->answer(kDefinitionPath, kDefinition);
    support::Error err = RunWorkflow(fr.runtime(), c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(err) << label;
    // Position 0 makes this a prefix test. It stops at /api/ because the paths differ from there
    // on.
    EXPECT_EQ(err.Message().rfind(c.prefix + "API 503 Service Unavailable (/api/", 0), 0u) << err.Message();
    // The cause must still be found beneath the added prefix, with both of its codes intact.
    const StatusError* status = support::As<StatusError>(err);
    ASSERT_NE(status, nullptr) << label;
    EXPECT_EQ(status->Code, 503);
    EXPECT_EQ(status->BusinessStatus, 7);
    EXPECT_EQ(fr.transport->calls().size(), c.calls) << label;
    EXPECT_EQ(fr.out.str(), "") << label;
  }
}

TEST(WorkflowCommands, UnreadableAnswers) {
  const std::string html = "<html>bad gateway</html>";
  // A definition that is no JSON object fails the commands that read it,
  // --raw included.
  for (bool raw : {false, true}) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"get", "wf-1"}, {"lineage", "wf-1"}}) {
      FakeRuntime fr;
      fr.transport->answer(kDefinitionPath, html);
      support::Error err = RunWorkflow(fr.runtime("auto", raw), args);
      ASSERT_TRUE(err);
      // The text before 失败 differs between the two commands, so the common ending is compared.
      EXPECT_THAT(err.Message(), ::testing::EndsWith("失败: 无法解析 JSON 响应"));
      EXPECT_EQ(fr.out.str(), "");
    }
  }
  // A list or settings answer that is no object is printed as it came, and
  // nothing further is read or labelled.
  struct Case {
    std::vector<std::string> args;
    std::string key;
  } cases[] = {
      {{"list"}, "POST /api/offline-dev/process/list-paging"},
      {{"alert", "get", "wf-1"}, "GET /api/offline-dev/alert/fetch/wf-1/details"},
  };
  for (const Case& c : cases) {
    // Three shapes that are no object: text that is no JSON, a JSON string holding an array, and a
    // bare array.
    for (const std::string& body : {html, std::string(R"("[1,2]")"), std::string("[1]")}) {
      FakeRuntime fr;
      fr.transport->answer(c.key, body);
      support::Error err = RunWorkflow(fr.runtime(), c.args);
      ASSERT_FALSE(err) << err.Message();
      // A JSON string loses its outer quotes, so "[1,2]" in quotes prints as [1,2]. The other two
      // bodies print unchanged, and a newline follows in all cases.
      EXPECT_EQ(fr.out.str(), (body == R"("[1,2]")" ? std::string("[1,2]") : body) + "\n");
      // For list this means that no definition was read after the page itself.
      EXPECT_EQ(fr.transport->calls().size(), 1u);
    }
  }
}

// The permission command is not in the table: its id travels in the request body and not as a path
// segment.
TEST(WorkflowCommands, IdsThatNameNoResourceAreRefusedBeforeAnythingIsSent) {
  struct Command {
    std::vector<std::string> args;  // the id is appended
    std::string failure;
  } commands[] = {
      {{"get"}, "查询详情失败"},
      {{"lineage"}, "查询工作流血缘失败"},
      {{"schedule", "get"}, "查询工作流失败"},
      {{"schedule", "event"}, "查询工作流失败"},
      {{"alert", "get"}, "查询告警失败"},
      // The instance id is checked before the workflow named for its domain
      // is read.
      {{"instance", "get", "--workflow-id", "wf-1"}, "查询实例失败"},
      {{"instance", "get", "I", "--workflow-id"}, "查询工作流失败"},
  };
  for (const Command& c : commands) {
    for (const std::string id : {"", ".", ".."}) {
      // An empty --workflow-id is no workflow id at all.
      if (id.empty() && c.args.back() == "--workflow-id") continue;
      // The id goes last, so it becomes the value of --workflow-id where the arguments end with
      // that flag, and the positional id otherwise.
      std::vector<std::string> args = c.args;
      args.push_back(id);
      FakeRuntime fr;
      support::Error err = RunWorkflow(fr.runtime(), args);
      ASSERT_TRUE(err) << ::testing::PrintToString(args);
      EXPECT_EQ(err.Message(), c.failure + ": 无效的资源 ID: \"" + id + "\"") << ::testing::PrintToString(args);
      // An empty log also settles the order for an instance with a bad id and a good
      // --workflow-id: had wf-1 been read first, one call would be recorded.
      EXPECT_THAT(fr.transport->calls(), IsEmpty()) << ::testing::PrintToString(args);
    }
  }
}

// The list command takes one optional argument, and the others shown take exactly one.
TEST(WorkflowCommands, ArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"list", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"get"}, "accepts 1 arg(s), received 0"},
      {{"lineage", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"schedule", "get"}, "accepts 1 arg(s), received 0"},
      {{"schedule", "event", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"alert", "get"}, "accepts 1 arg(s), received 0"},
      {{"permission", "get"}, "accepts 1 arg(s), received 0"},
      {{"instance", "get", "a", "b"}, "accepts 1 arg(s), received 2"},
  };
  for (const Case& c : cases) {
    FakeRuntime fr;
    support::Error err = RunWorkflow(fr.runtime(), c.args);
    ASSERT_TRUE(err) << ::testing::PrintToString(c.args);
    // The full message is compared: a wrong count is reported as it stands, without the failure
    // prefix the commands put before their own errors.
    EXPECT_EQ(err.Message(), c.message) << ::testing::PrintToString(c.args);
    EXPECT_THAT(fr.transport->calls(), IsEmpty());
  }
}

TEST(WorkflowCommands, EachTreeHasItsOwnOptions) {
  FakeRuntime fr;
  // An answer that lists no workflows leads to no definition reads, so each list makes a single
  // call and the log ends up with two.
  fr.transport->answer("POST /api/offline-dev/process/list-paging", R"({"response":{}})");
  Runtime rt = fr.runtime();
  // Both trees exist before either is run. If they shared storage for their options, the page
  // number 4 and the directory D parsed by the first would turn up in the second's request.
  auto first = workflow::NewWorkflowCmd(ProviderOf(rt));
  auto second = workflow::NewWorkflowCmd(ProviderOf(rt));
  std::ostringstream sink;
  for (auto* group : {first.get(), second.get()}) {
    group->SetOut(&sink);
    group->SetErr(&sink);
  }
  first->SetArgs({"list", "--page-no", "4", "--parent-dir", "D"});
  ASSERT_FALSE(first->Execute().err);
  second->SetArgs({"list"});
  ASSERT_FALSE(second->Execute().err);
  auto calls = fr.transport->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The page size was not given, so its default of 20 appears between the two values that were.
  EXPECT_THAT(calls[0].body, ::testing::HasSubstr(R"("pageNo":4,"pageSize":20,"parentDirId":"D")"));
  EXPECT_THAT(calls[1].body, ::testing::HasSubstr(R"("isFetchChildDirs":true)"));
  // The second tree was given no flags and must still start at page 1. The comma in the pattern
  // keeps a number such as 10 from matching.
  EXPECT_THAT(calls[1].body, ::testing::HasSubstr(R"("pageNo":1,)"));
}

}  // namespace
}  // namespace tessvar::cmdcore
