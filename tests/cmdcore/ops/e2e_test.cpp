// task and gateway end to end: the real binary against the fake BI server,
// with a signed-in profile in a private configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/ops.h"
#include "fakebi/server.h"
#include "support/encoding.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = support::Json;
using testutil::RunOptions;
using testutil::RunResult;

// A text that doesn't parse is recorded as a failure and comes back as a null Json, so the caller
// goes on to its own checks. EXPECT_ is needed here because gtest's ASSERT_ macros only compile in
// functions that return void.
Json ParseOrNull(const std::string& text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// gtest builds a new fixture object for each test, so every test starts with its own directory,
// its own server and an empty request log. Within one test they are shared: runs that follow each
// other see the same stored files, and the log grows until ClearRequests.
class OpsE2E : public ::testing::Test {
 protected:
  // The token belongs to dom-9/bob on the server while the saved profile says acme/alice. Keep the
  // two pairs different: the gateway header tests tell from the values whether a header came from
  // the stored profile or from the server's answer about the user.
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "bob", "bob@example.com"});
    SaveProfile("acme", "alice");
    fakebi::AddTaskFixtures(server_);
    fakebi::AddGatewayFixtures(server_);
  }

  // Stores a single profile that points at this test's server. The ASSERT_ below leaves only this
  // function, so a test whose save failed still runs on, with the failure recorded. A test can
  // call it again to swap the domain and login, as the one with blank context does.
  void SaveProfile(const std::string& domain, const std::string& login) {
    config::Profile p = commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "tok-1");
    p.Domain = domain;
    p.LoginID = login;
    support::Error err = commandtest::SaveProfilesIn(dir_.path(), {p});
    ASSERT_FALSE(err) << err.Message();
  }

  RunResult Run(const std::vector<std::string>& args) { return RunIn(dir_.path(), args); }

  // The directory is a parameter so that a test can run the binary against an empty one and see
  // what happens before or without a configuration. Everything a run keeps between commands has to
  // be in that directory, since each call starts a new process.
  static RunResult RunIn(const std::string& configDir, const std::vector<std::string>& args) {
    RunOptions opts;
    opts.configDir = configDir;
    // Blanks the desktop session bus address for the child, so a run does not depend on the bus of
    // the machine it is on. The session test below relies on the token being kept in files under
    // the configuration directory.
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    return testutil::RunTessvar(args, opts);
  }

  // The one request the server received, or an empty one (and a failure).
  fakebi::Request OnlyRequest() {
    // Counts what has arrived since the last ClearRequests, so a loop has to clear before each run
    // or the second pass fails here. With more than one request the failure is recorded and the
    // latest one is returned.
    auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? fakebi::Request{} : requests.back();
  }

  // bi_ is built from server_, and members are constructed in the order they are declared, so
  // server_ has to stay above it. Destruction runs the other way round, which keeps the server
  // alive for as long as bi_ refers to it.
  testutil::TempDir dir_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

// ---------------------------------------------------------------------------
// task

TEST_F(OpsE2E, TaskDetailAsksLimitBeforeOffsetAndPrintsTheWholeAnswer) {
  // The first case pins the defaults, 200 and 0. The second gives --offset before --limit and
  // still expects limit first in the query, so the order is fixed and not taken from the command
  // line.
  struct Case {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"task", "detail", "42"}, "/api/task/orvelle/42/detail?limit=200&offset=0"},
      {{"task", "detail", "42", "--offset", "5", "--limit", "10"}, "/api/task/orvelle/42/detail?limit=10&offset=5"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(OnlyRequest().target, c.target);
    // The whole answer, "response" member and all, indented by two blanks.
    Json printed = ParseOrNull(r.out);
    // The fixture's answer carries the target it was asked for, so this ties the printed text to
    // the request just checked. The last check below also pins the member order: "request" comes
    // before "response", and "body" leads inside it.
    EXPECT_EQ(printed["request"]["target"], c.target);
    EXPECT_EQ(printed["response"]["total"], 2);
    EXPECT_THAT(r.out, StartsWith("{\n  \"request\": {\n    \"body\": \"\",\n"));
  }
}

// The directory has no configuration, so a paging message can only appear if the paging check runs
// first. The case with both flags bad expects the offset message, which fixes the order of the two
// checks: --offset, then --limit.
TEST_F(OpsE2E, TaskDetailPagingIsCheckedBeforeAnyConfigurationIsRead) {
  testutil::TempDir empty;
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--limit", "0"}, "--limit 必须大于 0"},
      {{"--limit", "-3"}, "--limit 必须大于 0"},
      {{"--offset", "-1"}, "--offset 不能小于 0"},
      {{"--offset", "-1", "--limit", "0"}, "--offset 不能小于 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"task", "detail", "42"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // Comparing the whole of stderr also shows that a paging error is the only thing reported,
    // with no word about the missing configuration.
    RunResult r = RunIn(empty.path(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
  }
  // Good paging then fails on the missing configuration.
  RunResult unconfigured = RunIn(empty.path(), {"task", "detail", "42"});
  EXPECT_EQ(unconfigured.exitCode, 1);
  EXPECT_THAT(unconfigured.err, HasSubstr("未找到配置"));
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Each filter has its own blank rule. The two name filters are sent with their blanks kept, but a
// value of blanks only is dropped; status and times are trimmed. Task types are split at commas,
// trimmed, and lose their empty parts: " a, ,b," becomes ["a","b"], and " , ," leaves no member at
// all.
TEST_F(OpsE2E, TaskHistorySendsOnlyTheGivenFilters) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, "{}"},
      {{"--object-name-like", "  订单 ", "--user-name-like", " bob "},
       R"({"objectNameLike":"  订单 ","userNameLike":" bob "})"},
      {{"--object-name-like", "   ", "--user-name-like", ""}, "{}"},
      {{"--status", "  RUNNING  "}, R"({"taskStatus":"RUNNING"})"},
      {{"--status", "   "}, "{}"},
      {{"--task-types", " a, ,b,"}, R"({"taskTypes":["a","b"]})"},
      {{"--task-types", " , ,"}, "{}"},
      {{"--start-time", " 2026-03-30 10:00:00 ", "--end-time", "2026-03-30 12:00:00\t"},
       R"({"endTime":"2026-03-30 12:00:00","startTime":"2026-03-30 10:00:00"})"},
      {{"--object-name-like", "a<b&c>", "--status", "OK", "--task-types", "ETL"},
       R"({"objectNameLike":"a\u003cb\u0026c\u003e","taskStatus":"OK","taskTypes":["ETL"]})"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    std::vector<std::string> args = {"task", "history"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fakebi::Request req = OnlyRequest();
    EXPECT_EQ(req.method + " " + req.target, "POST /api/task/orvelle/history/details");
    EXPECT_EQ(req.body, c.body) << ::testing::PrintToString(c.flags);
  }
}

// A slash inside an id must become %2F, or "a/b" would address a path one level deeper. In the
// same way "?" becomes %3F, so that it does not start the query, and a blank becomes %20.
TEST_F(OpsE2E, TaskIdsTravelAsOneEscapedSegment) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"task", "get", "a/b"}, "/api/task/a%2Fb"},
      {{"task", "get", "t 1?x"}, "/api/task/t%201%3Fx"},
      {{"task", "detail", "a/b"}, "/api/task/orvelle/a%2Fb/detail?limit=200&offset=0"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(OnlyRequest().target, c.target);
  }
}

TEST_F(OpsE2E, TaskIdsThatNameNoTaskAreRefusedWithNothingSent) {
  // Escaping can't rescue these three: an empty id leaves no segment, and "." and ".." are path
  // steps that URL handling may resolve away, even when percent-encoded. They have to be refused
  // before a URL is built.
  for (const std::string id : {"", ".", ".."}) {
    RunResult get = Run({"task", "get", id});
    EXPECT_EQ(get.exitCode, 1);
    EXPECT_EQ(get.err, "Error: 获取任务详情失败: 无效的资源 ID: \"" + id + "\"\n");
    RunResult detail = Run({"task", "detail", id});
    EXPECT_EQ(detail.exitCode, 1);
    EXPECT_EQ(detail.err, "Error: 获取任务明细失败: 无效的资源 ID: \"" + id + "\"\n");
  }
  // The log is not cleared inside the loop, so this one check covers all six runs.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(OpsE2E, TaskArgumentCounts) {
  // running and history accept extra words and ignore them, while get and detail insist on exactly
  // one. OnlyRequest works without a clear here because this is the first run of the test.
  RunResult running = Run({"task", "running", "extra", "words"});
  ASSERT_EQ(running.exitCode, 0) << running.err;
  EXPECT_EQ(OnlyRequest().target, "/api/task/running");
  EXPECT_EQ(ParseOrNull(running.out)["response"]["list"][0]["taskId"], "task-101");

  RunResult history = Run({"task", "history", "ignored"});
  EXPECT_EQ(history.exitCode, 0) << history.err;

  for (const auto& args : std::vector<std::vector<std::string>>{{"task", "get"}, {"task", "detail", "1", "2"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    // The first two words are the command itself, so the count reported is size minus two: 0 for
    // {"task", "get"} and 2 for {"task", "detail", "1", "2"}.
    EXPECT_THAT(r.err, HasSubstr("accepts 1 arg(s), received " + std::to_string(args.size() - 2)));
  }
}

TEST_F(OpsE2E, TaskAnswersInsideAJSONStringPrintAsTheirObject) {
  const std::string wrapped = R"({"taskId":"t-9","status":"RUNNING","rows":12})";
  // Json(wrapped) is a JSON string, not an object, so dump() puts quotes around the text and
  // escapes those inside. The body served is therefore a string that has to be parsed a second
  // time to reach the object.
  server_.Route("GET", "/api/task/t-9", fakebi::JSON(Json(wrapped).dump()));

  RunResult pretty = Run({"task", "get", "t-9"});
  ASSERT_EQ(pretty.exitCode, 0) << pretty.err;
  // The members come out sorted by name although the inner text begins with taskId: the text was
  // parsed and printed again, not passed through.
  EXPECT_EQ(pretty.out, "{\n  \"rows\": 12,\n  \"status\": \"RUNNING\",\n  \"taskId\": \"t-9\"\n}\n");
  // --format changes nothing here.
  RunResult csv = Run({"task", "get", "t-9", "-f", "csv"});
  EXPECT_EQ(csv.out, pretty.out);

  RunResult raw = Run({"task", "get", "t-9", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // Here --raw takes off the outer string and prints the inner text with its own member order. The
  // gateway command differs: its --raw keeps the outer quotes, as
  // GatewayRawPrintsTheBytesAsReceived expects.
  EXPECT_EQ(raw.out, wrapped + "\n");
}

TEST_F(OpsE2E, TaskServerErrorsFailTheCommand) {
  server_.Route("GET", "/api/task/running", fakebi::ErrorBody(500, 5001, "任务服务不可用"));
  RunResult r = Run({"task", "running"});
  EXPECT_EQ(r.exitCode, 1);
  // The number after "API" is the HTTP status, 500, and not the 5001 in the body. The server's own
  // message has to reach stderr, and stdout stays empty so that a pipe receives no half answer.
  EXPECT_THAT(r.err, StartsWith("Error: 获取运行中任务失败: API 500"));
  EXPECT_THAT(r.err, HasSubstr("任务服务不可用"));
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// gateway

TEST_F(OpsE2E, GatewayInvocationsBuildTheRequestOrRefuseIt) {
  // Route and path rules in the table: the route is trimmed, then limited to letters, digits and
  // hyphens. The path loses one slash at each end, so "/orders/42/" sends orders/42, while "/" and
  // "a//b" leave an empty segment and are refused. A path of blanks counts as none given. Each
  // segment is escaped by itself, which turns "x?y#z;w" into x%3Fy%23z%3Bw.
  testutil::TempDir files;
  const std::string bodyFile = files.WriteFile("body.json", "{\"from\":\"file\"}\n");
  // Joined but not written, so opening it fails. One case also passes it together with --body and
  // expects the message about using both flags, which shows that this conflict is found before the
  // file is opened.
  const std::string missing = files.Join("missing.json");
  // Pair rules in the table: the key is trimmed and the value is not. "q= a b&c=d" splits at the
  // first "=" and sends q=+a+b%26c%3Dd, and " a =2" repeats the key a. Queries are sent sorted by
  // key, so b=2 then a=1 becomes a=1&b=2. A header name is trimmed before it is compared with the
  // reserved ones.
  struct Case {
    std::vector<std::string> args;  // after "gateway invoke"
    std::string want;               // "METHOD target" sent, or the error message
    bool sent;
    // The default lets refused cases and those without a body leave this out; the sent ones are
    // then checked for an empty body.
    std::string body = "";
  } cases[] = {
      {{"a_b"}, "route 只能包含字母、数字和中划线", false},
      {{"r/1"}, "route 只能包含字母、数字和中划线", false},
      {{"   "}, "route 不能为空", false},
      {{"  echo  "}, "GET /api/gateway/routes/echo", true},
      {{"echo", "--path", "/orders/42/"}, "GET /api/gateway/routes/echo/orders/42", true},
      {{"echo", "--path", "a b"}, "GET /api/gateway/routes/echo/a%20b", true},
      {{"echo", "--path", "x?y#z;w"}, "GET /api/gateway/routes/echo/x%3Fy%23z%3Bw", true},
      {{"echo", "--path", "   "}, "GET /api/gateway/routes/echo", true},
      {{"echo", "--path", "a//b"}, "--path 不能包含空路径分段", false},
      {{"echo", "--path", "/"}, "--path 不能包含空路径分段", false},
      {{"echo", "--path", ".."}, "--path 不能包含 \".\" 或 \"..\" 路径分段", false},
      {{"echo", "--path", "a/./b"}, "--path 不能包含 \".\" 或 \"..\" 路径分段", false},
      {{"echo", "--query", "b=2", "--query", "a=1"}, "GET /api/gateway/routes/echo?a=1&b=2", true},
      {{"echo", "--query", "q= a b&c=d"}, "GET /api/gateway/routes/echo?q=+a+b%26c%3Dd", true},
      {{"echo", "--query", "a=1", "--query", " a =2"}, "--query 参数重复: a", false},
      {{"echo", "--query", "novalue"}, "--query 参数 \"novalue\" 必须是 key=value", false},
      {{"echo", "--header", " =x"}, "--header 参数 \" =x\" 必须是 key=value", false},
      {{"echo", "--header", "Authorization=x"},
       "--header \"Authorization\" 为保留认证/上下文 Header，不允许覆盖",
       false},
      {{"echo", "--header", " X-Dom-Id=y"}, "--header \"X-Dom-Id\" 为保留认证/上下文 Header，不允许覆盖", false},
      {{"echo", "--header", "Cookie=uIdToken=evil"}, "--header \"Cookie\" 为保留认证/上下文 Header，不允许覆盖", false},
      {{"echo", "--method", "post"}, "POST /api/gateway/routes/echo", true},
      {{"echo", "--method", " get "}, "GET /api/gateway/routes/echo", true},
      {{"echo", "--method", "PUT"}, "--method 只支持 GET 或 POST", false},
      {{"echo", "--body", "x", "--body-file", bodyFile}, "--body 与 --body-file 不能同时使用", false},
      {{"echo", "--body-file", missing},
       "读取 --body-file 失败: open " + missing + ": no such file or directory",
       false},
      {{"echo", "--method", "POST", "--body-file", bodyFile},
       "POST /api/gateway/routes/echo",
       true,
       "{\"from\":\"file\"}\n"},
      {{"echo", "--method", "POST", "--body", "{\"a\":1}"}, "POST /api/gateway/routes/echo", true, "{\"a\":1}"},
      // The checks come in their order: the body flags, the pairs, the route.
      {{"a_b", "--body", "x", "--body-file", missing}, "--body 与 --body-file 不能同时使用", false},
      {{"a_b", "--query", "bad"}, "--query 参数 \"bad\" 必须是 key=value", false},
      {{"a_b", "--query", "a=1", "--header", "bad"}, "--header 参数 \"bad\" 必须是 key=value", false},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    std::vector<std::string> args = {"gateway", "invoke"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    std::string label = ::testing::PrintToString(c.args);
    // A refusal has to be complete: exit code 1, exactly one error line, and no request at all.
    if (!c.sent) {
      EXPECT_EQ(r.exitCode, 1) << label;
      EXPECT_EQ(r.err, "Error: " + c.want + "\n") << label;
      EXPECT_EQ(server_.RequestCount(), 0u) << label;
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << label << r.err;
    fakebi::Request req = OnlyRequest();
    EXPECT_EQ(req.method + " " + req.target, c.want) << label;
    EXPECT_EQ(req.body, c.body) << label;
  }
}

// With no configuration the message shows on which side of the loading a check sits. Route and
// path errors still appear, so they come before it; a reserved header and an unsupported method
// give way to the missing configuration, so they come after. Moving a check across that line
// changes what a new user sees first.
TEST_F(OpsE2E, GatewayChecksAfterTheConfigurationWaitForIt) {
  testutil::TempDir empty;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"echo", "--header", "Authorization=x"}, "未找到配置"},
      {{"echo", "--method", "PUT"}, "未找到配置"},
      {{"a_b", "--method", "PUT"}, "route 只能包含字母、数字和中划线"},
      {{"echo", "--path", "a//b", "--header", "Authorization=x"}, "--path 不能包含空路径分段"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"gateway", "invoke"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunIn(empty.path(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
}

TEST_F(OpsE2E, GatewayUserHeadersTravelBesideTheContextHeaders) {
  // The second header has an "=" and a blank in its value, and both must arrive unchanged.
  RunResult r = Run({"gateway", "invoke", "echo", "--header", "X-Trace=abc", "--header", "X-Note=a b=c"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fakebi::Request req = OnlyRequest();
  EXPECT_EQ(req.Header("X-Trace"), "abc");
  EXPECT_EQ(req.Header("X-Note"), "a b=c") << "the value is all after the first \"=\"";
  // The context headers carry Base64 of the saved profile's acme and alice, not of the dom-9 and
  // bob that the server knows for this token: stored values win when there are any.
  EXPECT_EQ(req.Header("x-dom-id"), support::Base64Encode("acme"));
  EXPECT_EQ(req.Header("user-id"), support::Base64Encode("alice"));
  EXPECT_THAT(req.Header("Cookie"), HasSubstr("uIdToken=tok-1"));
  // The echo route shows what it received.
  Json echoed = ParseOrNull(r.out);
  EXPECT_EQ(echoed["x-dom-id"], support::Base64Encode("acme"));
}

TEST_F(OpsE2E, GatewayContextHeadersComeFromTheUserProfileWhenTheProfileHasNone) {
  // Replaces the profile from SetUp by one with no domain or login but the same token, which is
  // what the server uses to find dom-9/bob.
  SaveProfile("", "");
  RunResult r = Run({"gateway", "invoke", "echo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The run makes two requests, the lookup and the routed call, so OnlyRequest can't be used. The
  // size check on the routed list also guards the indexing below it.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/user/profile").size(), 1u);
  auto routed = server_.RequestsTo("GET", "/api/gateway/routes/echo");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].Header("x-dom-id"), support::Base64Encode("dom-9"));
  EXPECT_EQ(routed[0].Header("user-id"), support::Base64Encode("bob"));
}

// A gateway answer is the result of the command whatever its status, so it goes to stdout with
// exit code 0. This is the opposite of the task commands, where a 500 fails the run. A route
// nobody registered is treated the same way.
TEST_F(OpsE2E, GatewayErrorStatusesPrintTheirBodyAndSucceed) {
  RunResult r = Run({"gateway", "invoke", "broken"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"error\": {\n    \"message\": \"upstream failed\",\n    \"status\": 502\n  }\n}\n");
  EXPECT_EQ(r.err, "");

  RunResult missing = Run({"gateway", "invoke", "nowhere", "--method", "POST"});
  ASSERT_EQ(missing.exitCode, 0) << missing.err;
  EXPECT_EQ(ParseOrNull(missing.out)["error"]["message"], "请求转发路由不存在: nowhere");
}

TEST_F(OpsE2E, GatewayVerboseShowsStatusAndHeadersWithoutCredentials) {
  for (const std::string route : {"broken", "wrapped"}) {
    RunResult r = Run({"gateway", "invoke", route, "--verbose"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json shown = ParseOrNull(r.out);
    // The broken route answers with HTTP status 500 while its body says 502, so this shows that
    // statusCode is taken from the response and not from the body.
    EXPECT_EQ(shown["statusCode"], route == "broken" ? 500 : 200);
    const Json& headers = shown["headers"];
    ASSERT_TRUE(headers.is_object()) << r.out;
    EXPECT_EQ(headers["X-Route-Trace"], "trace-1") << "names are canonical";
    EXPECT_EQ(headers["Content-Type"], "application/json");
    for (const char* hidden : {"Set-Cookie", "Authorization", "X-Auth-Token"}) {
      EXPECT_FALSE(headers.contains(hidden)) << hidden;
    }
    // The names were checked above; this searches the whole output for the values, which would
    // also catch one printed under another name or inside the body.
    for (const char* secret : {"route_session", "upstream-secret", "upstream-token"}) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret)));
    }
    EXPECT_THAT(r.out, StartsWith("{\n  \"body\": {\n"));
  }
  // The short flag has to act like --verbose, and the body inside the wrapper has to equal the one
  // the route served.
  RunResult broken = Run({"gateway", "invoke", "broken", "-v"});
  EXPECT_EQ(ParseOrNull(broken.out)["body"], ParseOrNull(fakebi::kGatewayBrokenBody));
}

TEST_F(OpsE2E, GatewayBodiesPrintByTheirKind) {
  RunResult wrapped = Run({"gateway", "invoke", "wrapped"});
  ASSERT_EQ(wrapped.exitCode, 0) << wrapped.err;
  // The wrapped route serves its object inside a JSON string, as the task test above does, and the
  // object is what gets printed.
  EXPECT_EQ(wrapped.out, "{\n  \"items\": [\n    1,\n    2\n  ],\n  \"ok\": true,\n  \"route\": \"wrapped\"\n}\n");

  RunResult text = Run({"gateway", "invoke", "text"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, std::string(fakebi::kGatewayTextBody) + "\n");

  RunResult verboseText = Run({"gateway", "invoke", "text", "--verbose"});
  // A body that is not JSON can't be nested as it is, so verbose output carries it as a JSON
  // string. Without the flag the same text is printed bare with a newline added.
  EXPECT_EQ(ParseOrNull(verboseText.out)["body"], fakebi::kGatewayTextBody);
}

TEST_F(OpsE2E, GatewayRawPrintsTheBytesAsReceived) {
  // The inner dump() writes the object and the outer one quotes that text as a string. The result
  // is the body with its quotes and escapes still on, since raw output does not unwrap it; the
  // newline is what the command adds. The cases with --verbose expect the same bytes, so --raw
  // wins over it.
  const std::string wrappedBody =
      Json(Json{{"ok", true}, {"route", "wrapped"}, {"items", {1, 2}}}.dump()).dump() + "\n";
  struct Case {
    std::vector<std::string> flags;
    std::string route, out;
  } cases[] = {
      {{"--raw"}, "broken", std::string(fakebi::kGatewayBrokenBody) + "\n"},
      {{"--raw", "--verbose"}, "broken", std::string(fakebi::kGatewayBrokenBody) + "\n"},
      {{"--raw", "--verbose"}, "wrapped", wrappedBody},
      {{"--raw"}, "text", std::string(fakebi::kGatewayTextBody) + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"gateway", "invoke", c.route};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(args);
  }
}

// A service behind a route answers for itself: a token it hands out is not
// the platform's session, whatever the status or the header it comes in.
TEST_F(OpsE2E, GatewayRouteAnswersNeverChangeTheSession) {
  // Reads both files as one text, so a change to either shows up in the comparison with the text
  // taken before the first run.
  auto stored = [this] {
    return testutil::ReadFile(dir_.Join("config.json")) + "\n" + testutil::ReadFile(dir_.Join("credentials.json"));
  };
  const std::string before = stored();
  // Without this the comparisons below would prove nothing: if the token were kept elsewhere, both
  // files could stay equal while the session changed.
  ASSERT_THAT(before, HasSubstr("tok-1")) << "the token lives in the file credential store";
  const std::string ignored = "已忽略请求转发路由响应中的 token（转发路由的响应不会更新会话）\n";
  struct Case {
    std::vector<std::string> args;
    // The notice about an ignored token goes to stderr and appears only in verbose runs; the quiet
    // ones must not show even its first word.
    bool verbose;
  } cases[] = {
      {{"gateway", "invoke", "renew"}, false},
      {{"gateway", "invoke", "renew-cookie"}, false},
      {{"gateway", "invoke", "renew", "--method", "POST", "--path", "a/b"}, false},
      {{"gateway", "invoke", "renew", "-v"}, true},
      {{"gateway", "invoke", "renew-cookie", "--raw", "--verbose"}, true},
      // The raw call reaches the same endpoints and follows the same rule.
      {{"fetch", "get", "/api/gateway/routes/renew"}, false},
      {{"fetch", "post", "/api/gateway/routes/renew-cookie/x", "{}"}, false},
      {{"fetch", "get", "/api/gateway/routes/%72enew", "-v"}, true},
  };
  // The %72 in the last case is an escaped "r", so the path names the renew route in another
  // spelling. The rule has to hold for the decoded path and not just for its plain text.
  for (const Case& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    server_.ClearRequests();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << label << r.err;
    // An untouched session means something only if the route was really called.
    ASSERT_FALSE(server_.Requests().empty()) << label;
    EXPECT_EQ(stored(), before) << label << ": configuration and credentials unchanged";
    if (c.verbose) {
      EXPECT_THAT(r.err, HasSubstr(ignored)) << label;
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("已忽略"))) << label;
    }

    // The next command still travels with the old session.
    server_.ClearRequests();
    RunResult next = Run({"gateway", "invoke", "echo"});
    ASSERT_EQ(next.exitCode, 0) << label << next.err;
    fakebi::Request sent = OnlyRequest();
    EXPECT_THAT(sent.Header("Cookie"), HasSubstr("uIdToken=tok-1")) << label;
    EXPECT_THAT(sent.Header("Cookie"), Not(HasSubstr(fakebi::kGatewayRouteToken))) << label;
  }
  // Reads the token through the profile loader as well, so the check does not rest on comparing
  // file text alone.
  auto cfg = commandtest::LoadProfilesIn(dir_.path());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->GetProfile("prod")->Token, "tok-1");

  // The same answer from the platform's own endpoint does renew the session.
  server_.Route("GET", "/api/user/renewing", [](const fakebi::Request&) {
    fakebi::Response res = fakebi::JSON("{}");
    res.headers.emplace_back("X-Auth-Token", fakebi::kGatewayRouteToken);
    return res;
  });
  RunResult own = Run({"fetch", "get", "/api/user/renewing"});
  ASSERT_EQ(own.exitCode, 0) << own.err;
  // Loaded again because the run was a separate process that wrote to the files; cfg still held
  // the state from before it.
  cfg = commandtest::LoadProfilesIn(dir_.path());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->GetProfile("prod")->Token, fakebi::kGatewayRouteToken);
}

TEST_F(OpsE2E, GatewayTransportFailuresFailTheCommand) {
  // A header the HTTP layer refuses to send never leaves the machine.
  RunResult r = Run({"gateway", "invoke", "echo", "--header", "Bad Name=x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: 调用请求转发路由失败: "));
  EXPECT_EQ(server_.RequestsTo("GET", "/api/gateway/routes/echo").size(), 0u);
}

}  // namespace
}  // namespace tessvar
