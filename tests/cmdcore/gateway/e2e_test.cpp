// gateway end to end: the real binary against the fake BI server, with a
// signed-in profile in a private configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "cmdcore/profile_server_fixture.h"
#include "fakebi/ops.h"
#include "support/encoding.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using cmdcoretest::ParseOrNull;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = support::Json;
using testutil::RunResult;

// Runs the real binary's gateway and fetch commands against the fake server server_ and judges
// them by exit code, both output streams and the requests the server recorded. SetUp adds the
// gateway routes to the server the base fixture holds, and a test then calls Run and reads back
// what arrived. Recorded requests pile up across runs, so a test that inspects them after several
// runs has to call ClearRequests in between. The session tests also compare the stored
// configuration and credential files before and after a run.
class GatewayE2E : public cmdcoretest::ProfileServerE2E {
 protected:
  void SetUp() override {
    ProfileServerE2E::SetUp();
    fakebi::AddGatewayFixtures(server_);
  }
};

// Each row runs one command line and pins either the exact request that reached the server or the
// exact error text, with nothing sent.
TEST_F(GatewayE2E, GatewayInvocationsBuildTheRequestOrRefuseIt) {
  testutil::TempDir files;
  const std::string bodyFile = files.WriteFile("body.json", "{\"from\":\"file\"}\n");
  // The path is built but no file is written there, so opening it fails and the row that reads it
  // gets the system's own error text.
  const std::string missing = files.Join("missing.json");
  // The rows fix how the flags are read. A query is split at its first "=": "q= a b&c=d" has key q
  // and value " a b&c=d", sent as q=+a+b%26c%3Dd. Keys are trimmed before the repeat check, so " a
  // =2" collides with "a=1", and pairs go out sorted by key. A path may lose one slash at either
  // end, but "/" alone leaves an empty segment and is refused, while a blank path counts as no
  // path.
  struct Case {
    std::vector<std::string> args;  // after "gateway invoke"
    std::string want;               // "METHOD target" sent, or the error message
    // Decides how want is read: true compares it with the recorded method and target, false with
    // the message on standard error.
    bool sent;
    // Left out in most rows, where the empty default also asserts that no body was sent.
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
    // Without this the count of zero for a refused row would still include the requests of earlier
    // rows.
    server_.ClearRequests();
    std::vector<std::string> args = {"gateway", "invoke"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    std::string label = ::testing::PrintToString(c.args);
    if (!c.sent) {
      EXPECT_EQ(r.exitCode, 1) << label;
      // Compares the whole of standard error, so an extra line or usage text after the message
      // would fail the row.
      EXPECT_EQ(r.err, "Error: " + c.want + "\n") << label;
      EXPECT_EQ(server_.RequestCount(), 0u) << label;
      continue;
    }
    // Stops the test here, because the checks below read a request that a failed command may not
    // have sent.
    ASSERT_EQ(r.exitCode, 0) << label << r.err;
    fakebi::Request req = OnlyRequest();
    EXPECT_EQ(req.method + " " + req.target, c.want) << label;
    EXPECT_EQ(req.body, c.body) << label;
  }
}

// With no configuration to find, the error that comes out shows on which side of loading it a
// check runs. The route and the path are refused first, so their messages win; reserved headers
// and the method are looked at later, so those rows end in the missing configuration instead.
TEST_F(GatewayE2E, GatewayChecksAfterTheConfigurationWaitForIt) {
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
    // Runs against the empty directory in place of the signed-in profile the other tests use.
    RunResult r = RunIn(empty.path(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
}

// User headers are added to the request without displacing the context headers or the session
// cookie, all of which are checked on the same request.
TEST_F(GatewayE2E, GatewayUserHeadersTravelBesideTheContextHeaders) {
  RunResult r = Run({"gateway", "invoke", "echo", "--header", "X-Trace=abc", "--header", "X-Note=a b=c"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fakebi::Request req = OnlyRequest();
  EXPECT_EQ(req.Header("X-Trace"), "abc");
  EXPECT_EQ(req.Header("X-Note"), "a b=c") << "the value is all after the first \"=\"";
  // The context values travel as Base64 of the plain text, so the expectation encodes "acme" and
  // "alice" the same way.
  EXPECT_EQ(req.Header("x-dom-id"), support::Base64Encode("acme"));
  EXPECT_EQ(req.Header("user-id"), support::Base64Encode("alice"));
  EXPECT_THAT(req.Header("Cookie"), HasSubstr("uIdToken=tok-1"));
  // The echo route shows what it received.
  Json echoed = ParseOrNull(r.out);
  // Looks at the same header from the other end: it must also be in the answer printed on standard
  // output.
  EXPECT_EQ(echoed["x-dom-id"], support::Base64Encode("acme"));
}

TEST_F(GatewayE2E, GatewayContextHeadersComeFromTheUserProfileWhenTheProfileHasNone) {
  // Saves the profile again with both context values empty, which makes the command look them up
  // on the server.
  SaveProfile("", "");
  RunResult r = Run({"gateway", "invoke", "echo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One lookup has to supply both headers; a second request to this endpoint would fail here.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/user/profile").size(), 1u);
  // This run sends two requests, the lookup and the routed call, so the routed one is picked by
  // its path.
  auto routed = server_.RequestsTo("GET", "/api/gateway/routes/echo");
  // Must hold before routed[0] is read, since indexing an empty list is undefined.
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].Header("x-dom-id"), support::Base64Encode("dom-9"));
  EXPECT_EQ(routed[0].Header("user-id"), support::Base64Encode("bob"));
}

// An error status from a route is an answer like another: the body goes to standard output,
// standard error stays empty and the exit code is 0.
TEST_F(GatewayE2E, GatewayErrorStatusesPrintTheirBodyAndSucceed) {
  RunResult r = Run({"gateway", "invoke", "broken"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The 502 is part of the route's body, not the HTTP status, which the verbose test below sees as
  // 500 for this same route.
  EXPECT_EQ(r.out, "{\n  \"error\": {\n    \"message\": \"upstream failed\",\n    \"status\": 502\n  }\n}\n");
  EXPECT_EQ(r.err, "");

  // An unknown route is not refused locally either: the message is read from the JSON body on
  // standard output, and the exit code is still 0.
  RunResult missing = Run({"gateway", "invoke", "nowhere", "--method", "POST"});
  ASSERT_EQ(missing.exitCode, 0) << missing.err;
  EXPECT_EQ(ParseOrNull(missing.out)["error"]["message"], "请求转发路由不存在: nowhere");
}

TEST_F(GatewayE2E, GatewayVerboseShowsStatusAndHeadersWithoutCredentials) {
  // The loop variable is a std::string, not a const char*, so that the comparison with "broken"
  // below compares text and not pointers.
  for (const std::string route : {"broken", "wrapped"}) {
    RunResult r = Run({"gateway", "invoke", route, "--verbose"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json shown = ParseOrNull(r.out);
    EXPECT_EQ(shown["statusCode"], route == "broken" ? 500 : 200);
    const Json& headers = shown["headers"];
    // The lookups that follow need an object, so the test stops here with the output if headers is
    // something else.
    ASSERT_TRUE(headers.is_object()) << r.out;
    EXPECT_EQ(headers["X-Route-Trace"], "trace-1") << "names are canonical";
    EXPECT_EQ(headers["Content-Type"], "application/json");
    for (const char* hidden : {"Set-Cookie", "Authorization", "X-Auth-Token"}) {
      EXPECT_FALSE(headers.contains(hidden)) << hidden;
    }
    // Searching the whole output for the values catches a credential that slips out under another
    // name or inside the body, which the header names alone would miss.
    for (const char* secret : {"route_session", "upstream-secret", "upstream-token"}) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret)));
    }
    // The body comes first and is a nested object for both routes, even for "wrapped", whose
    // answer is a JSON string with the object's text inside it.
    EXPECT_THAT(r.out, StartsWith("{\n  \"body\": {\n"));
  }
  // The short flag must give the same shape, with the body equal to the fixture's after parsing.
  RunResult broken = Run({"gateway", "invoke", "broken", "-v"});
  EXPECT_EQ(ParseOrNull(broken.out)["body"], ParseOrNull(fakebi::kGatewayBrokenBody));
}

// Three kinds of output: JSON is indented, JSON wrapped in a string is unwrapped first, and plain
// text is printed as it is with a newline added.
TEST_F(GatewayE2E, GatewayBodiesPrintByTheirKind) {
  RunResult wrapped = Run({"gateway", "invoke", "wrapped"});
  ASSERT_EQ(wrapped.exitCode, 0) << wrapped.err;
  EXPECT_EQ(wrapped.out, "{\n  \"items\": [\n    1,\n    2\n  ],\n  \"ok\": true,\n  \"route\": \"wrapped\"\n}\n");

  RunResult text = Run({"gateway", "invoke", "text"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, std::string(fakebi::kGatewayTextBody) + "\n");

  RunResult verboseText = Run({"gateway", "invoke", "text", "--verbose"});
  // Inside the verbose object plain text can only be a JSON string, so here it is compared without
  // the added newline.
  EXPECT_EQ(ParseOrNull(verboseText.out)["body"], fakebi::kGatewayTextBody);
}

TEST_F(GatewayE2E, GatewayRawPrintsTheBytesAsReceived) {
  // The inner dump makes the object's text and the outer one quotes and escapes it, so {"ok":true}
  // would become "{\"ok\":true}". Raw output must keep that outer string, which the normal output
  // removes.
  const std::string wrappedBody =
      Json(Json{{"ok", true}, {"route", "wrapped"}, {"items", {1, 2}}}.dump()).dump() + "\n";
  // The rows that combine both flags expect the same bytes as --raw alone: --verbose adds no
  // status or headers to standard output.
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
TEST_F(GatewayE2E, GatewayRouteAnswersNeverChangeTheSession) {
  // Joins both files into one string, so a single comparison covers the configuration and the
  // credentials. It reads them afresh at every call.
  auto stored = [this] {
    return testutil::ReadFile(dir_.Join("config.json")) + "\n" + testutil::ReadFile(dir_.Join("credentials.json"));
  };
  // Taken before the first command and compared after every case, so a change made by any of them
  // shows up.
  const std::string before = stored();
  // If the token were stored elsewhere, unchanged files would prove nothing about the session.
  ASSERT_THAT(before, HasSubstr("tok-1")) << "the token lives in the file credential store";
  const std::string ignored = "已忽略请求转发路由响应中的 token（转发路由的响应不会更新会话）\n";
  // The flag says whether the notice about the ignored token is expected; without -v or --verbose
  // the token is dropped silently. In the last row %72 is an escaped "r", so the path means renew
  // and must fall under the same rule once decoded.
  struct Case {
    std::vector<std::string> args;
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
  for (const Case& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    server_.ClearRequests();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << label << r.err;
    // Shows that the command reached the server; a run that sent nothing would leave the files
    // unchanged as well.
    ASSERT_FALSE(server_.Requests().empty()) << label;
    EXPECT_EQ(stored(), before) << label << ": configuration and credentials unchanged";
    if (c.verbose) {
      EXPECT_THAT(r.err, HasSubstr(ignored)) << label;
    } else {
      // Looks for the first words only, so a notice with a different ending would fail too.
      EXPECT_THAT(r.err, Not(HasSubstr("已忽略"))) << label;
    }

    // The next command still travels with the old session.
    server_.ClearRequests();
    // A second process has to read the session from disk again, which shows what the first one
    // really left there.
    RunResult next = Run({"gateway", "invoke", "echo"});
    ASSERT_EQ(next.exitCode, 0) << label << next.err;
    fakebi::Request sent = OnlyRequest();
    EXPECT_THAT(sent.Header("Cookie"), HasSubstr("uIdToken=tok-1")) << label;
    EXPECT_THAT(sent.Header("Cookie"), Not(HasSubstr(fakebi::kGatewayRouteToken))) << label;
  }
  // Reads the token through the profile loader as well, not just as bytes in the files.
  auto cfg = commandtest::LoadProfilesIn(dir_.path());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->GetProfile("prod")->Token, "tok-1");

  // The same answer from the platform's own endpoint does renew the session.
  server_.Route("GET", "/api/user/renewing", [](const fakebi::Request&) {
    // The counterpart to the cases above: this answer carries the same token in X-Auth-Token, and
    // here it must be stored. It shows that the header does renew a session, so the earlier runs
    // kept theirs because of the path.
    fakebi::Response res = fakebi::JSON("{}");
    res.headers.emplace_back("X-Auth-Token", fakebi::kGatewayRouteToken);
    return res;
  });
  RunResult own = Run({"fetch", "get", "/api/user/renewing"});
  ASSERT_EQ(own.exitCode, 0) << own.err;
  // Loaded again because the earlier cfg was read before this renewal.
  cfg = commandtest::LoadProfilesIn(dir_.path());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->GetProfile("prod")->Token, fakebi::kGatewayRouteToken);
}

// A server routes a path after dropping the path parameters of its segments
// (";...") and decoding its escapes, which may reveal more "/", and a proxy
// in front of it may decode once more: a forwarded route in any of these
// spellings keeps the session, and an ordinary path spelled so still renews
// it.
TEST_F(GatewayE2E, ForwardedRoutesInEverySpellingNeverChangeTheSession) {
  // Has to come before the runs: the fake server must drop ";..." itself, or the spellings with
  // parameters would not reach the route.
  server_.DropPathParameters();
  // The route as a server behind a decoding proxy sees "%252F": "%2F".
  server_.Route("GET", "/api/gateway/routes%2Frenew/**", [](const fakebi::Request&) {
    // The body carries "method":"GET" because the loop below looks for that text in every answer,
    // whichever route gave it.
    fakebi::Response res = fakebi::JSON(R"({"method":"GET"})");
    res.headers.emplace_back("X-Auth-Token", fakebi::kGatewayRouteToken);
    return res;
  });
  auto stored = [this] {
    return testutil::ReadFile(dir_.Join("config.json")) + "\n" + testutil::ReadFile(dir_.Join("credentials.json"));
  };
  const std::string before = stored();
  const std::string ignored = "已忽略请求转发路由响应中的 token（转发路由的响应不会更新会话）\n";
  // Each spelling comes down to the same route. "/api;a=1/gateway;b/routes;c=d/renew;e" loses its
  // parameters and becomes /api/gateway/routes/renew; "routes%252Frenew" decodes once to
  // "routes%2Frenew" and a second time to "routes/renew".
  for (const std::string path : {
           "/api/gateway;v=1/routes/renew",
           "/api/gateway/routes;v=1/renew",
           "/api;a=1/gateway;b/routes;c=d/renew;e",
           "/api/gateway/routes%2Frenew",
           "/api/gateway/routes%2frenew/x",
           "/api%2Fgateway%2Froutes%2Frenew",
           "/api/gateway%2Froutes;v=1/renew",
           "/api/gateway/routes%252Frenew",
           "/api/gateway/routes%252Frenew/x",
       }) {
    // The -v is needed, since the notice checked below is printed only in verbose runs.
    RunResult r = Run({"fetch", "get", path, "-v"});
    ASSERT_EQ(r.exitCode, 0) << path << ": " << r.err;
    // A spelling that missed the route would keep the session for the wrong reason, so the answer
    // itself is checked first.
    EXPECT_THAT(r.out, HasSubstr(R"("method":"GET")")) << path << ": the route answered, with its token";
    EXPECT_THAT(r.err, HasSubstr(ignored)) << path;
    EXPECT_EQ(stored(), before) << path << ": configuration and credentials unchanged";
  }
  // Drops the requests of the nine runs above, so that the request read below is the echo call.
  server_.ClearRequests();
  RunResult next = Run({"gateway", "invoke", "echo"});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_THAT(OnlyRequest().Header("Cookie"), HasSubstr("uIdToken=tok-1")) << "the old session goes on";

  // The platform's own endpoint renews the session in the same spellings.
  std::atomic<int> renewals = 0;
  // Every answer hands out a new token, rotated-1, rotated-2 and so on. The counter is atomic
  // because the handler runs while the test's own thread is waiting in Run.
  server_.Route("GET", "/api/user/renewing", [&renewals](const fakebi::Request&) {
    fakebi::Response res = fakebi::JSON("{}");
    res.headers.emplace_back("X-Auth-Token", "rotated-" + std::to_string(++renewals));
    return res;
  });
  // The last path carries ";gateway=routes" as a parameter: those words outside the path proper
  // must not make it count as a forwarded route.
  for (const std::string path : {"/api/user/renewing", "/api;v=1/user/renewing;x", "/api/user%2Frenewing",
                                 "/api/user%2frenewing;gateway=routes"}) {
    RunResult r = Run({"fetch", "get", path, "-v"});
    ASSERT_EQ(r.exitCode, 0) << path << ": " << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("已忽略"))) << path;
    auto cfg = commandtest::LoadProfilesIn(dir_.path());
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    // Compared with the current count, so a token left from the previous spelling fails: after the
    // third path the profile must hold rotated-3.
    EXPECT_EQ(cfg->GetProfile("prod")->Token, "rotated-" + std::to_string(renewals)) << path;
  }
  // Four spellings, one request each; a repeated request would raise the count.
  EXPECT_EQ(renewals, 4);
}

// Unlike an error status, a request that cannot be sent is a failure of the command. "Bad Name=x"
// is a well-formed key=value pair, so it passes the flag checks and is refused later, for the
// space in its name.
TEST_F(GatewayE2E, GatewayTransportFailuresFailTheCommand) {
  // A header the HTTP layer refuses to send never leaves the machine.
  RunResult r = Run({"gateway", "invoke", "echo", "--header", "Bad Name=x"});
  EXPECT_EQ(r.exitCode, 1);
  // Only the prefix is pinned, because the rest of the message comes from the HTTP layer.
  EXPECT_THAT(r.err, StartsWith("Error: 调用请求转发路由失败: "));
  EXPECT_EQ(server_.RequestsTo("GET", "/api/gateway/routes/echo").size(), 0u);
}

}  // namespace
}  // namespace tessvar
