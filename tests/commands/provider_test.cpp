// The runtime provider and the direct transport over the API client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>

#include "cli/command.h"
#include "cmdcore/status_error.h"
#include "commands/command_layer_fixture.h"
#include "commands/execute.h"
#include "commands/provider.h"
#include "commands/root.h"
#include "config/config.h"
#include "fakebi/ops.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"

namespace tessvar::commands {
namespace {

// Checks how a stored profile and the shared globals_ become a command-core runtime, and what its
// transport then sends to the fake server. A test stores a profile, sets the options or
// environment it needs, and only then calls the provider, which reads them while building the
// runtime. The client belongs to the session in globals_, so replacing the session starts a new
// run with its own client and request metadata. The last test goes through the whole root command
// instead.
class ProviderTest : public commandtest::CommandLayerTest {
 protected:
  // Returns null after a recorded failure, so callers assert the pointer before using it. EXPECT
  // is used because a fatal assertion cannot stand in a function that returns a value.
  std::shared_ptr<cmdcore::Runtime> Provide() {
    auto rt = cmdCoreProvider(globals_)(cmd_);
    EXPECT_TRUE(rt.ok()) << rt.error().Message();
    return rt.ok() ? *rt : nullptr;
  }

  cli::Command cmd_{"x"};
};

TEST_F(ProviderTest, PasswordProfileGivesDomainLoginAndLegacyToken) {
  Store("prod", "password", "tok-1");
  globals_->format = "json";
  globals_->raw = true;
  auto rt = Provide();
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->Domain, "acme");
  EXPECT_EQ(rt->LoginID, "alice");
  EXPECT_EQ(rt->BaseURL, server_.BaseURL());
  EXPECT_EQ(rt->Format, "json");
  EXPECT_TRUE(rt->Raw);
  EXPECT_THAT(rt->InvocationStamp, ::testing::MatchesRegex("[0-9]{8}_[0-9]{6}"));
  // The placeholder goes out as the stored token tok-1, while X-A passes as given.
  ASSERT_TRUE(rt->T->Do("GET", "/api/user/profile", "", {{"token", "__TESSVAR_UID_TOKEN__"}, {"X-A", "b"}}).ok());
  auto q = server_.Requests().back();
  EXPECT_EQ(q.Header("token"), "tok-1");
  EXPECT_EQ(q.Header("X-A"), "b");
  ASSERT_NE(rt->T->AsParallelSafe(), nullptr);
  ASSERT_NE(rt->T->AsResponseDoer(), nullptr);
  EXPECT_EQ(rt->T->AsRequestBudgeter(), nullptr);
}

TEST_F(ProviderTest, PersonalTokenDropsThePlaceholderHeader) {
  bi_.AddPersonalToken("pat", fakebi::User{"dom", "alice", ""});
  Store("prod", "personal_token", "pat");
  auto rt = Provide();
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->Domain, "acme");
  ASSERT_TRUE(rt->T->Do("GET", "/api/user/profile", "", {{"token", "__TESSVAR_UID_TOKEN__"}}).ok());
  // The header must be gone, not empty; HasHeader tells the two apart.
  EXPECT_FALSE(server_.Requests().back().HasHeader("token"));
}

TEST_F(ProviderTest, ExternalOAuth2LeavesDomainAndLoginEmpty) {
  Store("prod", "password", "tok-1");
  env_.Set("TESSVAR_OAUTH2_BASE_URL", server_.BaseURL());
  env_.Set("TESSVAR_OAUTH2_ACCESS_TOKEN", "at");
  env_.Set("TESSVAR_OAUTH2_UID", "u1");
  auto rt = Provide();
  ASSERT_TRUE(rt);
  // The stored profile holds acme and alice, so empty values show that neither is carried over
  // when the OAuth2 settings come from the environment.
  EXPECT_EQ(rt->Domain, "");
  EXPECT_EQ(rt->LoginID, "");
}

TEST_F(ProviderTest, UnknownProfileFailsBeforeAnyRequest) {
  Store("prod", "password", "tok-1");
  globals_->profile = "nope";
  // Calls the provider directly, because Provide would record the expected error as a test
  // failure.
  auto rt = cmdCoreProvider(globals_)(cmd_);
  ASSERT_FALSE(rt.ok());
  EXPECT_EQ(rt.error().Message(), "未找到配置 'nope'，请先执行 auth login");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ProviderTest, APIErrorsBecomeStatusErrorsExceptForRawResponses) {
  Store("prod", "password", "tok-1");
  server_.Route("GET", "/api/denied", fakebi::ErrorBody(403, 1030, "需要个人访问令牌"));
  auto rt = Provide();
  ASSERT_TRUE(rt);
  auto r = rt->T->Do("GET", "/api/denied", "", {});
  ASSERT_FALSE(r.ok());
  const cmdcore::StatusError* se = support::As<cmdcore::StatusError>(r.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code, 403);
  EXPECT_EQ(se->BusinessStatus, 1030);
  EXPECT_THAT(se->Message, ::testing::StartsWith("API 403 Forbidden (GET /api/denied): "));

  // On this road a 403 is a result and not an error, so the caller has to look at StatusCode
  // itself.
  auto resp = rt->T->AsResponseDoer()->DoResponse("GET", "/api/denied", "", {});
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->StatusCode, 403);
  EXPECT_THAT(resp->Body, ::testing::HasSubstr("1030"));

  // Errors raised before sending pass unchanged.
  EXPECT_EQ(wrapStatusError(support::NewError("local")).Message(), "local");
  // An empty error stays empty, so wrapping a success does not make it a failure.
  EXPECT_FALSE(wrapStatusError({}));
}

// The client behind a runtime's transport.
std::shared_ptr<apiclient::Client> clientOf(const cmdcore::Runtime& rt) {
  // Gives null for a transport of another type, so a test must rule out null before comparing two
  // clients, as two nulls would be equal.
  auto* direct = dynamic_cast<const directTransport*>(rt.T.get());
  return direct != nullptr ? direct->client() : nullptr;
}

TEST_F(ProviderTest, ARunBuildsOneClientForEveryRoadAndTheNextRunItsOwn) {
  Store("prod", "password", "tok-1");
  auto first = Provide();
  auto second = Provide();
  ASSERT_TRUE(first && second);
  ASSERT_NE(clientOf(*first), nullptr);
  EXPECT_EQ(clientOf(*first), clientOf(*second)) << "two runtimes of one run";
  EXPECT_NE(first, second) << "each call still gets a runtime of its own";
  Context ctx = NewContext(globals_.get());
  auto viaContext = ctx.client();
  ASSERT_TRUE(viaContext.ok()) << viaContext.error().Message();
  EXPECT_EQ(*viaContext, clientOf(*first)) << "the command layer's road";
  EXPECT_EQ(*ctx.client(), *viaContext);

  // A new run (the root starts one per run of its tree) builds anew.
  globals_->session = std::make_shared<RunSession>();
  // The same context follows the new session, so it does not keep the first client for good.
  // viaContext still holds the old client, whose address therefore cannot be reused by the new
  // one.
  auto next = ctx.client();
  ASSERT_TRUE(next.ok());
  EXPECT_NE(*next, *viaContext);
  auto nextRuntime = Provide();
  ASSERT_TRUE(nextRuntime);
  EXPECT_EQ(clientOf(*nextRuntime), *next);
}

// The request metadata belongs to the run: each run's client sends its own,
// also while another run of the same process has started since.
TEST_F(ProviderTest, EachRunSendsTheRequestMetadataOfItsOwnCommand) {
  Store("prod", "password", "tok-1");
  // The metadata is given to the session, so the session must be in place before Provide builds
  // the client.
  globals_->session = std::make_shared<RunSession>(nullptr, requestmeta::Metadata{"tessvar", "1.0.61", "card.preview"});
  auto first = Provide();
  ASSERT_TRUE(first);
  globals_->session = std::make_shared<RunSession>(nullptr, requestmeta::Metadata{"agent", "", "metric.query"});
  auto second = Provide();
  ASSERT_TRUE(second);
  // The first runtime is used after the second was made and again after that one has sent, so
  // metadata shared by the process would show up as the wrong command.
  for (const auto& [rt, client, version, command] :
       {std::tuple{first, "tessvar", "1.0.61", "card.preview"}, std::tuple{second, "agent", "", "metric.query"},
        std::tuple{first, "tessvar", "1.0.61", "card.preview"}}) {
    ASSERT_TRUE(rt->T->Do("GET", "/api/user/profile", "", {}).ok());
    auto q = server_.Requests().back();
    EXPECT_EQ(q.Header("X-Orvelle-Client"), client);
    EXPECT_EQ(q.Header("X-Orvelle-Client-Version"), version);
    // An empty version is not sent at all; the comparison above cannot tell that from an empty
    // header.
    EXPECT_EQ(q.HasHeader("X-Orvelle-Client-Version"), !std::string(version).empty());
    EXPECT_EQ(q.Header("X-Orvelle-Command"), command);
  }
}

TEST_F(ProviderTest, TheVerboseTraceGoesToTheRunningCommandsErrorStream) {
  Store("prod", "password", "tok-1");
  fakebi::AddGatewayFixtures(server_);
  const std::string ignored = "已忽略请求转发路由响应中的 token（转发路由的响应不会更新会话）\n";
  // The raw call comes through the command layer's context, the gateway
  // through the command-core runtime.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"fetch", "get", "/api/gateway/routes/renew", "-v"},
           {"gateway", "invoke", "renew", "-v"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::unique_ptr<cli::Command> root = BuildRootCommand();
    // The command runs in this process, so the root's streams are set before Run; text written
    // straight to the process's standard error would miss err and fail the check.
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    std::vector<std::string> argv = {"tessvar"};
    argv.insert(argv.end(), args.begin(), args.end());
    cli::ExecuteResult r = commands::Run(*root, argv);
    ASSERT_TRUE(r.err.ok()) << r.err.Message();
    EXPECT_THAT(out.str(), ::testing::HasSubstr("\"method\""));
    EXPECT_THAT(err.str(), ::testing::HasSubstr(ignored));
  }
}

}  // namespace
}  // namespace tessvar::commands
